// The keyboard alone reaches every control: Tab and Shift+Tab walk the
// window's tab order, from every control and around its ends, the log
// included; the log takes neither Tab nor Enter as text. Keys go through
// the X server to the window, as the user's do.
#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>
#include <utility>
#include <vector>

#include "app/form1.h"
#include "tests/support/gui_test.h"

namespace {

class KeyboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    OpenForm1();
    // The tab order as the layout gives it, and the picture last, next to
    // the log; "Desconectar" takes the focus only while enabled, so enable
    // it to walk all thirteen.
    Form1->Btn_DESCONECTAR->SetEnabled(true);
    order_ = {{"Memo1", Form1->Memo1},
              {"E_PUERTO", Form1->E_PUERTO},
              {"E_VELOCIDAD", Form1->E_VELOCIDAD},
              {"E_BITS", Form1->E_BITS},
              {"E_PARIDAD", Form1->E_PARIDAD},
              {"E_BITSPARADA", Form1->E_BITSPARADA},
              {"E_CONTROLSOFTWARE", Form1->E_CONTROLSOFTWARE},
              {"E_CONTROLHARDWARE", Form1->E_CONTROLHARDWARE},
              {"Btn_CONECTAR", Form1->Btn_CONECTAR},
              {"Btn_DESCONECTAR", Form1->Btn_DESCONECTAR},
              {"Btn_SALIR", Form1->Btn_SALIR},
              {"Btn_LIMPIAR", Form1->Btn_LIMPIAR},
              {"PaintBox1", Form1->PaintBox1}};
  }
  void TearDown() override { CloseForm1(); }

  // The name of the control holding the keyboard focus, or what GTK holds it.
  std::string Focused() const {
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(Form1->widget()));
    if (!focus) return "(nothing)";
    for (const auto& [name, control] : order_) {
      if (focus == control->widget() || gtk_widget_is_ancestor(focus, control->widget())) {
        return name;
      }
    }
    return G_OBJECT_TYPE_NAME(focus);
  }

  // Presses and releases `keyval` on the window, as the keyboard does, and
  // waits until GTK has handled it.
  static void Press(unsigned keyval, GdkModifierType modifiers = GdkModifierType(0)) {
    GdkWindow* window = Form1->widget()->window;
    ASSERT_TRUE(gdk_test_simulate_key(window, -1, -1, keyval, modifiers, GDK_KEY_PRESS));
    ASSERT_TRUE(gdk_test_simulate_key(window, -1, -1, keyval, modifiers, GDK_KEY_RELEASE));
    gdk_display_sync(gdk_display_get_default());
    PumpFor(30);
  }

  std::vector<std::pair<std::string, Control*>> order_;
};

TEST_F(KeyboardTest, TabAndShiftTabMoveThroughTheTabOrderFromEveryControl) {
  const size_t n = order_.size();
  ASSERT_EQ(n, 13u);
  for (size_t i = 0; i < n; ++i) {
    const auto& [name, control] = order_[i];
    SCOPED_TRACE("from " + name);
    gtk_widget_grab_focus(control->focus_widget());
    ASSERT_EQ(Focused(), name);
    Press(GDK_Tab);
    EXPECT_EQ(Focused(), order_[(i + 1) % n].first) << "after Tab";
    gtk_widget_grab_focus(control->focus_widget());
    Press(GDK_Tab, GDK_SHIFT_MASK);
    EXPECT_EQ(Focused(), order_[(i + n - 1) % n].first) << "after Shift+Tab";
  }
}

TEST_F(KeyboardTest, TheLogTakesNeitherTabNorEnterAsText) {
  Form1->Memo1->Append("AA");
  GtkWidget* view = Form1->Memo1->text_view();
  gtk_widget_grab_focus(view);
  Press(GDK_Tab);
  EXPECT_EQ(Form1->Memo1->Text(), "AA");
  EXPECT_EQ(Focused(), "E_PUERTO");

  gtk_widget_grab_focus(view);
  Press(GDK_Return);
  Press(GDK_KP_Enter);
  EXPECT_EQ(Form1->Memo1->Text(), "AA");
  // The log still takes what is typed into it.
  Press(GDK_B);
  EXPECT_EQ(Form1->Memo1->Text(), "AAB");
}

// The picture shows that it has the focus with the theme's focus line along
// its edge, and only there: the picture inside stays as drawn.
TEST_F(KeyboardTest, ThePictureShowsTheFocusAlongItsEdgeOnly) {
  PaintBox* picture = Form1->PaintBox1;
  picture->Draw([](cairo_t* cr, int, int) {
    cairo_set_source_rgb(cr, 0, 1, 0);
    cairo_paint(cr);
  });
  constexpr unsigned kGreen = 0x00FF00;
  const int w = picture->Width(), h = picture->Height();
  auto edge_untouched = [&] {
    for (int y = 0; y < h; ++y) {
      if (ScreenPixel(picture->widget(), 0, y) != kGreen) return false;
    }
    return true;
  };
  PumpFor(50);
  EXPECT_TRUE(edge_untouched());

  gtk_widget_grab_focus(picture->focus_widget());
  ASSERT_TRUE(PumpUntil([&] { return gtk_widget_has_focus(picture->widget()); }))
      << "the window never had the keyboard focus";
  PumpFor(50);
  EXPECT_FALSE(edge_untouched()) << "no focus line";
  for (auto [x, y] : {std::pair{2, 2}, {w / 2, h / 2}, {w - 3, h - 3}, {2, h - 3}}) {
    EXPECT_EQ(ScreenPixel(picture->widget(), x, y), kGreen) << x << "," << y;
  }

  Press(GDK_Tab);
  EXPECT_EQ(Focused(), "Memo1");
  PumpFor(50);
  EXPECT_TRUE(edge_untouched()) << "the focus line stayed";
}

TEST_F(KeyboardTest, ADisabledButtonIsPassedOver) {
  Form1->Btn_DESCONECTAR->SetEnabled(false);
  gtk_widget_grab_focus(Form1->Btn_CONECTAR->focus_widget());
  Press(GDK_Tab);
  EXPECT_EQ(Focused(), "Btn_SALIR");
}

}  // namespace
