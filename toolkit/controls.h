// Our thin layer over GTK+ 2: a window whose controls sit at exact positions,
// and the handful of control kinds the program uses. GTK types stay in here;
// the rest of the program talks to controls through these classes.
#pragma once

#include <cairo.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "toolkit/log_bound.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkListStore GtkListStore;

struct Rgb {
  unsigned char r, g, b;
};

struct FontSpec {
  std::string family;  // requested by name; the toolkit falls back when absent
  int pixel_height = 0;
  bool bold = false;
};

// Position and size within the window's client area, in design pixels
// (96 dpi); the window scales them once when the control is placed, and a
// control may grow from there to fit its text (see Control::Sizing), moving
// its neighbours and growing the window where it must (see Arrange).
struct Bounds {
  int left, top, width, height;
};

class Window;

class Control {
 public:
  virtual ~Control() = default;
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  void SetEnabled(bool enabled);
  bool Enabled() const;
  void SetFont(const FontSpec& font);
  // The widget that takes the keyboard focus, or null for controls that do not.
  virtual GtkWidget* focus_widget() const { return nullptr; }
  // Whether the control is its window's focus (whether or not the window is
  // the active one).
  bool HasFocus() const;
  // Moves its window's keyboard focus here.
  void TakeFocus();
  // The outermost widget, the one placed in the window.
  GtkWidget* widget() const { return outer_; }

 protected:
  Control() = default;
  // The widget that shows text, for fonts and colours.
  virtual GtkWidget* text_widget() const { return outer_; }
  // How the control's size follows its text once placed. Fonts do not scale
  // linearly (hinting rounds glyphs up), and the desktop's theme and font
  // are not those the layout was made with, so a size scaled from the 96 dpi
  // layout may be too small for the text.
  enum class Sizing {
    kFixed,        // exactly the scaled size, whatever the text
    kGrowsToText,  // the scaled size, grown to what GTK asks for its text and theme
    kRoomForText,  // the scaled size unless the texts it is given, in its frame, need more
  };
  virtual Sizing sizing() const { return Sizing::kFixed; }
  // The texts a field must show whole: those the program puts in it, not
  // what the user types, so that a field never grows over its neighbours.
  virtual std::vector<std::string> fitted_texts() const { return {}; }
  GtkWidget* outer_ = nullptr;

 private:
  friend class Window;
  static void OnSizeRequest(GtkWidget* widget, void* requisition, void* self);
  double scale_ = 1.0;                  // set when the window places the control
  int min_width_ = 0, min_height_ = 0;  // the scaled layout size
};

class Button : public Control {
 public:
  explicit Button(const std::string& caption);
  std::string Caption() const;
  // The click handler runs behind the exception barrier.
  void OnClick(std::function<void()> handler) { on_click_ = std::move(handler); }
  GtkWidget* focus_widget() const override { return outer_; }

 private:
  GtkWidget* text_widget() const override;
  Sizing sizing() const override { return Sizing::kGrowsToText; }
  std::function<void()> on_click_;
};

class Edit : public Control {
 public:
  explicit Edit(const std::string& text);
  std::string Text() const;
  void SetText(const std::string& text);
  GtkWidget* focus_widget() const override { return outer_; }

  // Offers `suggestions` as the user types: those that contain the typed
  // text, whatever its case, drop down below the field to be picked with
  // the mouse or the arrow keys and Enter. Typing stays free, and the text
  // is left as it is. Giving the same list again changes nothing, so a list
  // the user is looking at does not flicker when refreshed.
  void SetSuggestions(const std::vector<std::string>& suggestions);
  const std::vector<std::string>& Suggestions() const { return suggestions_; }

 private:
  Sizing sizing() const override { return Sizing::kRoomForText; }
  std::vector<std::string> fitted_texts() const override { return {initial_text_}; }
  std::string initial_text_;
  std::vector<std::string> suggestions_;
  GtkListStore* suggestion_store_ = nullptr;  // owned by the field's completion
};

// An editable drop-down list: the user picks an item or types any text.
class ComboBox : public Control {
 public:
  ComboBox(const std::vector<std::string>& items, int selected);
  std::string Text() const;
  void SetText(const std::string& text);
  int ItemIndex() const;
  std::vector<std::string> Items() const { return items_; }
  GtkWidget* focus_widget() const override { return outer_; }

 private:
  GtkWidget* text_widget() const override;
  Sizing sizing() const override { return Sizing::kRoomForText; }
  std::vector<std::string> fitted_texts() const override { return items_; }
  std::vector<std::string> items_;
};

class CheckBox : public Control {
 public:
  explicit CheckBox(const std::string& caption);
  std::string Caption() const;
  bool Checked() const;
  void SetChecked(bool checked);
  GtkWidget* focus_widget() const override { return outer_; }

 private:
  GtkWidget* text_widget() const override;
  Sizing sizing() const override { return Sizing::kGrowsToText; }
};

// A label that grows to fit its text; an opaque one sits on its own coloured
// background, with its text centred, and grows only when its text does not
// fit its layout size.
class Label : public Control {
 public:
  explicit Label(const std::string& caption);
  Label(const std::string& caption, Rgb background, Rgb text);
  std::string Caption() const;
  void SetCaption(const std::string& caption);
  void SetColors(Rgb background, Rgb text);
  bool opaque() const { return label_ != outer_; }

 private:
  GtkWidget* text_widget() const override { return label_; }
  Sizing sizing() const override { return Sizing::kGrowsToText; }
  GtkWidget* label_ = nullptr;
};

// The multi-line log, with both scroll bars. New lines go at the end; the
// view follows them only while the text cursor is at the end, so a user who
// scrolled back to read is not pulled away. The oldest lines go as `bound`
// says (see LogBound), in one cut each time, so that the log's memory stops
// growing. Neither Enter nor Tab is taken as input: Tab and Shift+Tab move
// the focus on, as in every other control.
class Memo : public Control {
 public:
  explicit Memo(LogBound bound = LogBound());
  void Append(const std::string& line);
  // Appends `lines` in one change of the text: a screen reader reading the
  // log hears them all, where of several changes in quick succession it
  // speaks only the last.
  void AppendLines(const std::vector<std::string>& lines);
  // Empties the log, and gives the memory its lines took back to the system.
  void Clear();
  std::string Text() const;
  int LineCount() const;  // 0 when empty
  GtkWidget* focus_widget() const override { return view_; }
  GtkWidget* text_view() const { return view_; }

 private:
  GtkWidget* text_widget() const override { return view_; }
  GtkWidget* view_ = nullptr;
  LogBound bound_;
};

// A drawing area that keeps its picture: each update draws into an off-screen
// image, and the image is painted whenever the area is exposed, so the last
// picture survives being covered. Before the first update it shows the
// window's background. It takes the keyboard focus, so that a screen reader
// user can reach the picture and hear its description; while it has the
// focus, the theme's focus line runs along its edge, over the picture.
class PaintBox : public Control {
 public:
  PaintBox();
  ~PaintBox() override;
  GtkWidget* focus_widget() const override { return outer_; }
  // Draws a new picture of the area's current size with `paint`.
  void Draw(const std::function<void(cairo_t*, int width, int height)>& paint);
  int Width() const;
  int Height() const;
  // The kept picture, or null before the first update.
  cairo_surface_t* image() const { return image_; }

 private:
  static int OnExpose(GtkWidget* widget, void* event, void* self);
  cairo_surface_t* image_ = nullptr;
};

// A top-level window whose client area places controls at exact positions.
// The first window built becomes the application's main window.
class Window {
 public:
  Window(const std::string& caption, Bounds bounds, double scale);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Places `control` at `bounds`, scaled; the window keeps it alive.
  template <class T>
  T* Add(std::unique_ptr<T> control, Bounds bounds) {
    T* raw = control.get();
    Place(std::move(control), bounds);
    return raw;
  }
  // Keyboard focus order of the controls that take it.
  void SetTabOrder(const std::vector<Control*>& order);
  // Closing by the window manager's close box runs `handler` (behind the
  // exception barrier) instead of destroying the window.
  void OnCloseRequest(std::function<void()> handler) { on_close_ = std::move(handler); }
  // The window destroyed by anyone but this object (another X client
  // destroying it, say) runs `handler` (behind the exception barrier) while
  // its controls still exist; they go once it returns, and the Window
  // object stays safe to destroy.
  void OnDestroyed(std::function<void()> handler) { on_destroyed_ = std::move(handler); }
  // Shows the window at its scaled place, moved where needed so that all
  // of it lies within the screen's work area.
  void Show();
  void SetIcons(const std::vector<cairo_surface_t*>& images);

  GtkWidget* widget() const { return window_; }
  GtkWidget* client() const { return fixed_; }

 private:
  void Place(std::unique_ptr<Control> control, Bounds bounds);
  static void OnClientSizeRequest(GtkWidget* fixed, void* requisition, void* self);
  GtkWidget* window_ = nullptr;
  GtkWidget* fixed_ = nullptr;
  double scale_ = 1.0;
  Bounds bounds_;  // the window's own, in design pixels
  std::vector<std::unique_ptr<Control>> controls_;
  std::vector<Bounds> layout_;  // each control's, in design pixels
  std::function<void()> on_close_;
  std::function<void()> on_destroyed_;
  bool destroying_ = false;  // this object is destroying the window
  bool destroyed_ = false;
};
