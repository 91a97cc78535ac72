// The main window as the user meets it: every control where the layout puts
// it, with its texts, defaults and fonts; the two simple buttons; quitting.
#include "app/form1.h"

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/texts.h"
#include "tests/support/gui_test.h"
#include "toolkit/application.h"

namespace {

// Builds and shows the window the way start-up does, and removes it after.
class Form1Test : public ::testing::Test {
 protected:
  // The helpers below read the global Form1, so they and the test bodies can use it only between
  // these two calls.
  void SetUp() override { OpenForm1(); }
  void TearDown() override { CloseForm1(); }
};

// Reads the font the widget's style asks for, not the one fontconfig finds for it, so a family
// missing on the machine does not change the answer.
std::string FontFamily(GtkWidget* w) {
  return pango_font_description_get_family(gtk_widget_get_style(w)->font_desc);
}

// Pango keeps sizes in units of 1/PANGO_SCALE, so 13 pixels are stored as 13 * 1024 = 13312. The
// result is in pixels only for a font set by absolute size; one set in points would give points.
int FontPixels(GtkWidget* w) {
  return pango_font_description_get_size(gtk_widget_get_style(w)->font_desc) / PANGO_SCALE;
}

bool FontBold(GtkWidget* w) {
  return pango_font_description_get_weight(gtk_widget_get_style(w)->font_desc) >= PANGO_WEIGHT_BOLD;
}

// A control's place within the window's client area and the size GTK allocated to it, both in
// pixels.
struct Placed {
  int left, top, width, height;
};

// The place comes from the container's child properties, so the control must be a direct child of
// client(). The size is the allocation, which means something only once the window has been shown
// and laid out.
Placed PlacedAt(Control* c) {
  GtkWidget* w = c->widget();
  int x = 0, y = 0;
  gtk_container_child_get(GTK_CONTAINER(Form1->client()), w, "x", &x, "y", &y, nullptr);
  return {x, y, w->allocation.width, w->allocation.height};
}

// Takes a plain label or a container with a label as its one child. L_CONEXION is such an event
// box, so its text has to be read from the child.
std::string LabelText(GtkWidget* w) {
  if (GTK_IS_BIN(w)) w = gtk_bin_get_child(GTK_BIN(w));
  return gtk_label_get_text(GTK_LABEL(w));
}

std::vector<std::string> ComboItems(ComboBox* c) {
  std::vector<std::string> items;
  GtkTreeModel* model = gtk_combo_box_get_model(GTK_COMBO_BOX(c->widget()));
  GtkTreeIter it;
  // An empty model gives false at once, so the result is an empty list and the iterator is not
  // read.
  for (bool ok = gtk_tree_model_get_iter_first(model, &it); ok;
       ok = gtk_tree_model_iter_next(model, &it)) {
    gchar* text = nullptr;
    // GTK hands out a copy of the string in column 0, which has to be freed here once it is in the
    // vector; the -1 ends the argument list.
    gtk_tree_model_get(model, &it, 0, &text, -1);
    items.push_back(text);
    g_free(text);
  }
  return items;
}

TEST_F(Form1Test, WindowHasItsCaptionPlaceAndClientSize) {
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(Form1->widget())), texts::kTitulo);
  int x = 0, y = 0;
  gtk_window_get_position(GTK_WINDOW(Form1->widget()), &x, &y);
  // These are the unscaled numbers, so they hold at 96 dpi and on a screen with room for the
  // window: at least 250 + 951 = 1201 by 172 + 486 = 658 pixels. On a smaller one it would be
  // moved in.
  EXPECT_EQ(x, 250);
  EXPECT_EQ(y, 172);
  EXPECT_EQ(Form1->client()->allocation.width, 951);
  EXPECT_EQ(Form1->client()->allocation.height, 486);
  GList* icons = gtk_window_get_icon_list(GTK_WINDOW(Form1->widget()));
  EXPECT_NE(icons, nullptr);
  g_list_free(icons);  // ours to free; the pixbufs stay the window's
}

TEST_F(Form1Test, EveryControlSitsWhereTheLayoutPutsIt) {
  // One control and what is expected of it. The text is compared only for the kinds that show one,
  // so the log and the paint box leave it empty here.
  struct Row {
    const char* name;
    Control* control;
    GType kind;
    Placed at;
    std::string text;
  };
  // The order of the rows is checked too: a control added to the window needs its row at the same
  // position as its creation.
  const Row rows[] = {
      {"Memo1", Form1->Memo1, GTK_TYPE_SCROLLED_WINDOW, {392, 176, 537, 240}, ""},
      {"E_PUERTO", Form1->E_PUERTO, GTK_TYPE_ENTRY, {27, 80, 221, 24}, "/dev/ttyUSB0"},
      {"Label3", Form1->Label3, GTK_TYPE_LABEL, {14, 14, 720, 17}, texts::kCabecera},
      {"Label4", Form1->Label4, GTK_TYPE_LABEL, {27, 61, 111, 15}, "Puerto Serie/USB"},
      {"Label5", Form1->Label5, GTK_TYPE_LABEL, {264, 61, 114, 15}, "Velocidad (Bits/s)"},
      {"E_VELOCIDAD", Form1->E_VELOCIDAD, GTK_TYPE_COMBO_BOX, {264, 80, 128, 26}, "115200"},
      {"Label6", Form1->Label6, GTK_TYPE_LABEL, {418, 61, 25, 15}, "Bits"},
      {"E_BITS", Form1->E_BITS, GTK_TYPE_ENTRY, {416, 80, 32, 24}, "8"},
      {"E_PARIDAD", Form1->E_PARIDAD, GTK_TYPE_COMBO_BOX, {472, 80, 101, 26}, "N - None"},
      {"Label7", Form1->Label7, GTK_TYPE_LABEL, {472, 61, 48, 15}, "Paridad"},
      {"Label8", Form1->Label8, GTK_TYPE_LABEL, {596, 61, 94, 15}, "Bits de parada"},
      {"E_BITSPARADA", Form1->E_BITSPARADA, GTK_TYPE_COMBO_BOX, {596, 80, 95, 26}, "1"},
      {"E_CONTROLSOFTWARE",
       Form1->E_CONTROLSOFTWARE,
       GTK_TYPE_CHECK_BUTTON,
       {720, 72, 209, 21},
       "Control de flujo por Software"},
      {"E_CONTROLHARDWARE",
       Form1->E_CONTROLHARDWARE,
       GTK_TYPE_CHECK_BUTTON,
       {720, 92, 215, 21},
       "Control de flujo por Hardware"},
      {"Btn_CONECTAR", Form1->Btn_CONECTAR, GTK_TYPE_BUTTON, {32, 120, 114, 25}, "Conectar"},
      {"Btn_DESCONECTAR",
       Form1->Btn_DESCONECTAR,
       GTK_TYPE_BUTTON,
       {328, 120, 114, 25},
       "Desconectar"},
      {"L_CONEXION", Form1->L_CONEXION, GTK_TYPE_EVENT_BOX, {162, 124, 150, 18}, "DESCONECTADO"},
      {"Btn_SALIR", Form1->Btn_SALIR, GTK_TYPE_BUTTON, {792, 432, 75, 25}, "Salir"},
      {"Btn_LIMPIAR", Form1->Btn_LIMPIAR, GTK_TYPE_BUTTON, {608, 432, 118, 25}, "Limpiar Logs"},
      {"PaintBox1", Form1->PaintBox1, GTK_TYPE_DRAWING_AREA, {27, 176, 337, 280}, ""},
  };
  // Creation order is the order of the window's children.
  GList* children = gtk_container_get_children(GTK_CONTAINER(Form1->client()));
  // Stops the test on a mismatch, since the loop steps through the children alongside the rows and
  // would run off the end of a shorter list.
  ASSERT_EQ(g_list_length(children), std::size(rows));
  GList* child = children;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    GtkWidget* w = row.control->widget();
    EXPECT_EQ(child->data, w);
    child = child->next;
    // A class derived from the expected one passes as well, which lets an editable drop-down list
    // count as a GTK_TYPE_COMBO_BOX.
    EXPECT_TRUE(G_TYPE_CHECK_INSTANCE_TYPE(w, row.kind));
    const Placed at = PlacedAt(row.control);
    // The left edge must match exactly, even for controls that grow. For the top, the first check
    // box covers 72 to 72 + 21 = 93 and the second is laid out at 92, so 93 is expected for it.
    EXPECT_EQ(at.left, row.at.left);
    // The layout puts the second check box one pixel over the first; it
    // moves down that pixel.
    EXPECT_EQ(at.top, row.at.top + (row.control == Form1->E_CONTROLHARDWARE ? 1 : 0));
    if (row.kind == GTK_TYPE_LABEL || row.kind == GTK_TYPE_CHECK_BUTTON ||
        row.kind == GTK_TYPE_BUTTON || row.kind == GTK_TYPE_EVENT_BOX) {
      // These grow right and down from their place to fit their text and
      // what the theme draws around it.
      EXPECT_GE(at.width, row.at.width);
      EXPECT_GE(at.height, row.at.height);
    } else {
      // Entries, drop-down lists, the log and the paint box keep the layout's size whatever their
      // content or theme.
      EXPECT_EQ(at.width, row.at.width);
      EXPECT_EQ(at.height, row.at.height);
    }
    // Only the disconnect button starts disabled, as there is no connection yet to close.
    EXPECT_EQ(row.control->Enabled(), row.control != Form1->Btn_DESCONECTAR);
    if (row.kind == GTK_TYPE_ENTRY) {
      // row.text is a std::string, so this compares characters and not pointers.
      EXPECT_EQ(gtk_entry_get_text(GTK_ENTRY(w)), row.text);
    }
    if (row.kind == GTK_TYPE_COMBO_BOX) {
      // The cast is not checked at run time: a row marked GTK_TYPE_COMBO_BOX must hold a ComboBox.
      EXPECT_EQ(static_cast<ComboBox*>(row.control)->Text(), row.text);
    }
    if (row.kind == GTK_TYPE_BUTTON || row.kind == GTK_TYPE_CHECK_BUTTON) {
      EXPECT_EQ(gtk_button_get_label(GTK_BUTTON(w)), row.text);
    }
    if (row.kind == GTK_TYPE_LABEL || row.kind == GTK_TYPE_EVENT_BOX) {
      EXPECT_EQ(LabelText(w), row.text);
    }
  }
  // Frees only the list's links; the widgets still belong to the container.
  g_list_free(children);

  EXPECT_EQ(Form1->Memo1->Text(), "");
  EXPECT_FALSE(Form1->E_CONTROLSOFTWARE->Checked());
  EXPECT_FALSE(Form1->E_CONTROLHARDWARE->Checked());
}

TEST_F(Form1Test, DropDownListsHoldTheirItemsAndAreEditable) {
  EXPECT_EQ(ComboItems(Form1->E_VELOCIDAD),
            (std::vector<std::string>{"0", "50", "75", "110", "134", "150", "200", "300", "600",
                                      "1200", "1800", "2400", "4800", "9600", "19200", "38400",
                                      "57600", "115200", "230400"}));
  // Counted from 0, entry 17 is "115200", the default speed, with "230400" after it at 18.
  EXPECT_EQ(Form1->E_VELOCIDAD->ItemIndex(), 17);
  EXPECT_EQ(ComboItems(Form1->E_PARIDAD),
            (std::vector<std::string>{"N - None", "O - Odd", "E - Even", "M - Mark", "S - Space"}));
  EXPECT_EQ(Form1->E_PARIDAD->ItemIndex(), 0);
  EXPECT_EQ(ComboItems(Form1->E_BITSPARADA), (std::vector<std::string>{"1", "1.5", "2"}));
  EXPECT_EQ(Form1->E_BITSPARADA->ItemIndex(), 0);

  // A speed that is not in the list is kept as typed.
  Form1->E_VELOCIDAD->SetText("250000");
  EXPECT_EQ(Form1->E_VELOCIDAD->Text(), "250000");
  // Chooses through GTK, as a click on the list would: index 2 is "E - Even", and the text must
  // follow it.
  gtk_combo_box_set_active(GTK_COMBO_BOX(Form1->E_PARIDAD->widget()), 2);
  EXPECT_EQ(Form1->E_PARIDAD->Text(), "E - Even");
}

TEST_F(Form1Test, FontsColoursAndTabOrder) {
  GtkWidget* memo = Form1->Memo1->text_view();
  EXPECT_EQ(FontFamily(memo), "FreeMono");
  EXPECT_EQ(FontPixels(memo), 13);
  GtkWidget* title = Form1->Label3->widget();
  EXPECT_EQ(FontFamily(title), "Sans");
  EXPECT_EQ(FontPixels(title), 16);
  EXPECT_TRUE(FontBold(title));
  GtkWidget* status = gtk_bin_get_child(GTK_BIN(Form1->L_CONEXION->widget()));
  EXPECT_EQ(FontFamily(status), "Sans");
  EXPECT_EQ(FontPixels(status), 15);
  EXPECT_TRUE(FontBold(status));

  GtkScrolledWindow* scroller = GTK_SCROLLED_WINDOW(Form1->Memo1->widget());
  GtkPolicyType h, v;
  gtk_scrolled_window_get_policy(scroller, &h, &v);
  // Both scroll bars stay visible even while the log is empty.
  EXPECT_EQ(h, GTK_POLICY_ALWAYS);
  EXPECT_EQ(v, GTK_POLICY_ALWAYS);

  // The status label is opaque gray with white text: sample its corner, where
  // no text is drawn.
  EXPECT_EQ(ScreenPixel(Form1->L_CONEXION->widget(), 1, 1), 0x808080u);

  GList* chain = nullptr;
  // GTK returns false here unless a focus chain was set explicitly, so this also proves that the
  // tab order is not left to GTK.
  ASSERT_TRUE(gtk_container_get_focus_chain(GTK_CONTAINER(Form1->client()), &chain));
  // Btn_SALIR comes before Btn_LIMPIAR although it stands to its right, at 792 against 608, so an
  // order worked out from positions would not match. The disabled button is listed too; GTK passes
  // over it when the user tabs.
  const std::vector<Control*> expected = {Form1->Memo1,
                                          Form1->E_PUERTO,
                                          Form1->E_VELOCIDAD,
                                          Form1->E_BITS,
                                          Form1->E_PARIDAD,
                                          Form1->E_BITSPARADA,
                                          Form1->E_CONTROLSOFTWARE,
                                          Form1->E_CONTROLHARDWARE,
                                          Form1->Btn_CONECTAR,
                                          Form1->Btn_DESCONECTAR,
                                          Form1->Btn_SALIR,
                                          Form1->Btn_LIMPIAR,
                                          Form1->PaintBox1};
  ASSERT_EQ(g_list_length(chain), expected.size());
  GList* link = chain;
  for (Control* c : expected) {
    EXPECT_EQ(link->data, c->widget());
    link = link->next;
  }
  g_list_free(chain);
  EXPECT_EQ(GtkWarningCount(), 0);
}

TEST_F(Form1Test, PaintBoxShowsTheWindowBackgroundBeforeAnyUpdate) {
  EXPECT_EQ(Form1->PaintBox1->image(), nullptr);
  // The point (5, 470) is bare window: the leftmost control starts at 14, and the layout's lowest
  // ones end at 432 + 25 = 457.
  const unsigned background = ScreenPixel(Form1->widget(), 5, 470);
  EXPECT_EQ(ScreenPixel(Form1->PaintBox1->widget(), 100, 100), background);
}

TEST_F(Form1Test, LimpiarLogsEmptiesTheLogAndNothingElse) {
  // On an empty log it does nothing visible.
  gtk_button_clicked(GTK_BUTTON(Form1->Btn_LIMPIAR->widget()));
  EXPECT_EQ(Form1->Memo1->Text(), "");

  Form1->Memo1->Append("Subiendo morro: 12.5 grados");
  Form1->Memo1->Append("Inclinando a izquierda: -3 grados");
  EXPECT_EQ(Form1->Memo1->LineCount(), 2);
  // Changed from its default, so that a clear that also reset the fields would show.
  Form1->E_PUERTO->SetText("/dev/ttyACM0");
  gtk_button_clicked(GTK_BUTTON(Form1->Btn_LIMPIAR->widget()));
  EXPECT_EQ(Form1->Memo1->Text(), "");
  // An empty log counts 0 lines, whereas a GTK text buffer counts one line even when it is empty.
  EXPECT_EQ(Form1->Memo1->LineCount(), 0);
  EXPECT_EQ(Form1->E_PUERTO->Text(), "/dev/ttyACM0");
  EXPECT_EQ(Form1->L_CONEXION->Caption(), texts::kDesconectado);

  // New lines go into the emptied log from its first line.
  Form1->Memo1->Append("Subiendo morro: 1 grados");
  // The exact match also shows that no line break is left before or after a single line.
  EXPECT_EQ(Form1->Memo1->Text(), "Subiendo morro: 1 grados");
}

// Two lines a second for a day stay in the log; past that and an hour and a
// half more, the oldest go, and the log never holds more. Given a half
// hour's lines at a time.
TEST_F(Form1Test, TheLogKeepsTheLastDayOfLinesAndNoMore) {
  // At two lines a second a day is 172800 lines and a half hour 3600. The 54 rounds below write
  // 194400, past the upper limit of 172800 + 10800 = 183600, so old lines must be dropped before
  // the end.
  constexpr int kDay = 2 * 24 * 60 * 60, kHalfHour = 2 * 30 * 60;
  int written = 0;
  for (int half_hour = 0; half_hour < 2 * 27; ++half_hour) {
    std::vector<std::string> lines;
    for (int i = 0; i < kHalfHour; ++i) lines.push_back("linea " + std::to_string(written++));
    Form1->Memo1->AppendLines(lines);
    // Until a day's worth is written no line may be missing; from then on at least the last day
    // must remain.
    ASSERT_GE(Form1->Memo1->LineCount(), std::min(written, kDay)) << written;
    ASSERT_LE(Form1->Memo1->LineCount(), kDay + kDay / 16) << written;
  }
  EXPECT_LT(Form1->Memo1->LineCount(), written);
  // The text after the last line break is the newest line, here "linea 194399", so trimming took
  // lines from the old end.
  const std::string text = Form1->Memo1->Text();
  EXPECT_EQ(text.substr(text.rfind('\n') + 1), "linea " + std::to_string(written - 1));
}

TEST_F(Form1Test, LogFollowsNewLinesOnlyWhileTheCursorIsAtTheEnd) {
  Memo* memo = Form1->Memo1;
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(memo->text_view()));
  GtkAdjustment* view = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(memo->widget()));
  // The cursor is the buffer's insert mark, given as a count of characters from the start.
  auto cursor_offset = [&] {
    GtkTextIter it;
    gtk_text_buffer_get_iter_at_mark(buffer, &it, gtk_text_buffer_get_insert(buffer));
    return gtk_text_iter_get_offset(&it);
  };
  // What the view shows, once the text has been laid out and scrolled.
  auto shows_the_end = [&] {
    // GTK lays out text and scrolls from idle handlers, so the adjustment is out of date until the
    // event loop has run.
    PumpFor(100);
    // The first condition rules out a text short enough to fit the view, which would be at its
    // start and its end at once; the 1 allows for rounding.
    return view->value > 0 && view->value + view->page_size >= view->upper - 1;
  };
  auto shows_the_start = [&] {
    PumpFor(100);
    return view->value == 0;
  };

  // A hundred lines in a 13 pixel font are far taller than the log's 240 pixels, so the view has
  // to scroll.
  for (int i = 0; i < 100; ++i) memo->Append("linea " + std::to_string(i));
  EXPECT_EQ(cursor_offset(), gtk_text_buffer_get_char_count(buffer));
  EXPECT_TRUE(shows_the_end()) << "the newest line is not in view";

  // The user goes back to the start to read: new lines move neither the
  // cursor nor the view.
  GtkTextIter start;
  gtk_text_buffer_get_start_iter(buffer, &start);
  gtk_text_buffer_place_cursor(buffer, &start);
  // Placing the cursor does not scroll, so the view is moved separately.
  gtk_adjustment_set_value(view, 0);
  ASSERT_TRUE(shows_the_start());
  memo->Append("otra");
  EXPECT_EQ(cursor_offset(), 0);
  EXPECT_TRUE(shows_the_start()) << "the view jumped away from what the user reads";
  // The line was added, 100 + 1, even though nothing moved on the screen.
  EXPECT_EQ(memo->LineCount(), 101);

  // Back at the end, the log follows again.
  GtkTextIter end;
  // A new iterator is needed, as changing the buffer invalidates the ones taken before.
  gtk_text_buffer_get_end_iter(buffer, &end);
  // Only the cursor goes back to the end; the view is still at the start, so the next line has to
  // bring it down.
  gtk_text_buffer_place_cursor(buffer, &end);
  memo->Append("otra mas");
  EXPECT_TRUE(shows_the_end());
}

TEST_F(Form1Test, EnterIsNotTakenAsInputByTheLog) {
  Form1->Memo1->Append("a");
  gtk_widget_grab_focus(Form1->Memo1->text_view());
  GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
  // gdk_event_free releases the event's window, so the event needs a reference of its own or the
  // view would lose one.
  event->key.window = GDK_WINDOW(g_object_ref(Form1->Memo1->text_view()->window));
  event->key.keyval = GDK_Return;
  gboolean handled = FALSE;
  // Sends the key straight to the view, without relying on the X server for focus. Had the log
  // taken it, the text would be "a" followed by a line break.
  g_signal_emit_by_name(Form1->Memo1->text_view(), "key-press-event", event, &handled);
  gdk_event_free(event);
  EXPECT_EQ(Form1->Memo1->Text(), "a");
}

// Quitting ends the event loop and the process with status 0; run in a child
// process, which builds the whole program from its entry point.
void QuitSoonBy(void (*quit)()) {
  // Queued before the program starts, the timer fires once its event loop runs; returning FALSE
  // makes it fire only once. The quit action travels as the timer's data pointer, so it must be a
  // plain function or a lambda without captures.
  g_timeout_add(
      300,
      [](gpointer fn) {
        if (Form1) reinterpret_cast<void (*)()>(fn)();
        return gboolean(FALSE);
      },
      reinterpret_cast<gpointer>(quit));
  // The name is a writable array and the list ends in a null pointer, as main would receive them.
  char name[] = "giroscopio";
  char* argv[] = {name, nullptr};
  // EXPECT_EXIT needs the child to exit and counts a return as a failure. Any status but 0 from
  // the program becomes 3.
  std::exit(RunProgram(1, argv) == 0 ? 0 : 3);
}

// A plain TEST and not the fixture, because RunProgram builds the window itself in the child
// process.
TEST(Quit, SalirEndsTheProgramWithStatusZero) {
  EXPECT_EXIT(QuitSoonBy([] { gtk_button_clicked(GTK_BUTTON(Form1->Btn_SALIR->widget())); }),
              ::testing::ExitedWithCode(0), "");
}

TEST(Quit, CloseBoxEndsTheProgramWithStatusZero) {
  EXPECT_EXIT(QuitSoonBy([] {
                // The delete event a window manager sends for its close button, made by hand so
                // that none needs to be running. Here too the event takes its own reference to the
                // window, which freeing it gives back.
                GdkEvent* event = gdk_event_new(GDK_DELETE);
                event->any.window = GDK_WINDOW(g_object_ref(Form1->widget()->window));
                gtk_main_do_event(event);
                gdk_event_free(event);
              }),
              ::testing::ExitedWithCode(0), "");
}

}  // namespace
