// The help a user gets with the port, in a Spanish session: the reason a
// port would not open, in Spanish, with the ports present listed; and the
// port field offering the ports present, following boards plugged in and
// out. A folder of the test's own stands in for /dev.
#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <stdlib.h>

#include <clocale>

#include "app/form1.h"
#include "app/texts.h"
#include "tests/support/dev_root.h"
#include "tests/support/gui_test.h"

namespace {

// A Spanish session: the environment a Spanish desktop gives, in place
// before GTK starts (registered before main() registers GTK's start-up),
// since GTK's start-up is what reads it.
class SpanishSession : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("LC_ALL", "es_ES.UTF-8", 1);
    setenv("LANGUAGE", "es", 1);
  }
};
::testing::Environment* const kSpanishSession =
    ::testing::AddGlobalTestEnvironment(new SpanishSession);

using Ports = std::vector<std::string>;

constexpr ConnectTiming kQuickBoard{25, 100};
constexpr char kById[] = "serial/by-id/usb-1a86_USB_Serial-if00-port0";

class PortHelpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dev_.path().empty());
    adapter_ = dev_.Add("ttyUSB0");
    by_id_ = dev_.Link(kById, "../../ttyUSB0");
    ASSERT_NE(adapter_, "");
    ASSERT_NE(by_id_, "");
    OpenForm1(kQuickBoard, dev_.path());
  }
  void TearDown() override { CloseForm1(); }
  void Click(Control* button) { gtk_button_clicked(GTK_BUTTON(button->widget())); }

  // The secondary text of the one box that "Conectar" on `path` shows.
  std::string ReasonFor(const std::string& path) {
    DialogAnswerer answerer([](const SeenDialog&) { return GTK_RESPONSE_OK; });
    Form1->E_PUERTO->SetText(path);
    Click(Form1->Btn_CONECTAR);
    EXPECT_EQ(answerer.seen().size(), 1u);
    if (answerer.seen().empty()) return "";
    EXPECT_EQ(answerer.seen()[0].text, texts::kErrorAbrir);
    EXPECT_EQ(Form1->L_CONEXION->Caption(), texts::kDesconectado);
    return answerer.seen()[0].secondary;
  }

  FakeDevRoot dev_;
  std::string adapter_, by_id_;
};

// GTK's start-up takes the locale from the environment, so the system's
// reasons come in the user's language.
TEST_F(PortHelpTest, TheSessionsLanguageReachesTheProgram) {
  EXPECT_STREQ(std::setlocale(LC_MESSAGES, nullptr), "es_ES.UTF-8");
}

TEST_F(PortHelpTest, AMissingPathIsExplainedWithThePortsPresent) {
  EXPECT_EQ(ReasonFor(dev_.path() + "/ttyUSB9"),
            "No existe el fichero o el directorio.\n\nPuertos serie presentes ahora:\n" + by_id_ +
                "\n" + adapter_);
  // With nothing plugged in, the box says so.
  ASSERT_TRUE(dev_.Remove(kById));
  ASSERT_TRUE(dev_.Remove("ttyUSB0"));
  EXPECT_EQ(ReasonFor(dev_.path() + "/ttyUSB9"),
            "No existe el fichero o el directorio.\n\nNo hay ningún puerto serie presente ahora: "
            "conecte la placa por USB.");
}

// The file opens, but it is no terminal: the reason is that of the step
// that failed after opening.
TEST_F(PortHelpTest, AFileThatIsNoPortIsExplained) {
  const std::string file = dev_.Add("notes");
  ASSERT_NE(file, "");
  EXPECT_EQ(ReasonFor(file),
            "Función ioctl no apropiada para el dispositivo.\n\nPuertos serie presentes ahora:\n" +
                by_id_ + "\n" + adapter_);
}

// The rows of the list the port field drops down, whether shown or not.
Ports ListedPorts() {
  GtkEntryCompletion* completion = gtk_entry_get_completion(GTK_ENTRY(Form1->E_PUERTO->widget()));
  if (!completion) return {};
  GtkTreeModel* model = gtk_entry_completion_get_model(completion);
  Ports rows;
  GtkTreeIter it;
  for (bool ok = gtk_tree_model_get_iter_first(model, &it); ok;
       ok = gtk_tree_model_iter_next(model, &it)) {
    gchar* text = nullptr;
    gtk_tree_model_get(model, &it, 0, &text, -1);
    rows.push_back(text ? text : "");
    g_free(text);
  }
  return rows;
}

TEST_F(PortHelpTest, ThePortFieldOffersThePortsPresentAndFollowsPlugs) {
  EXPECT_EQ(Form1->E_PUERTO->Suggestions(), (Ports{by_id_, adapter_}));
  EXPECT_EQ(ListedPorts(), (Ports{by_id_, adapter_}));
  EXPECT_EQ(Form1->E_PUERTO->Text(), texts::kPuertoPorDefecto);

  const std::string board = dev_.Add("ttyACM0");
  ASSERT_NE(board, "");
  EXPECT_TRUE(PumpUntil([&] { return Form1->E_PUERTO->Suggestions().size() == 3; }))
      << "a board plugged in is not offered";
  EXPECT_EQ(Form1->E_PUERTO->Suggestions(), (Ports{by_id_, adapter_, board}));
  EXPECT_EQ(ListedPorts(), (Ports{by_id_, adapter_, board})) << "the list is not the ports present";

  ASSERT_TRUE(dev_.Remove(kById));
  ASSERT_TRUE(dev_.Remove("ttyUSB0"));
  EXPECT_TRUE(PumpUntil([&] { return Form1->E_PUERTO->Suggestions() == Ports{board}; }))
      << "an adapter unplugged is still offered";
  EXPECT_EQ(ListedPorts(), Ports{board}) << "the list is not the ports present";
  EXPECT_EQ(Form1->E_PUERTO->Text(), texts::kPuertoPorDefecto);
}

// The first tree view within `widget`, or null.
GtkTreeView* TreeViewIn(GtkWidget* widget) {
  if (GTK_IS_TREE_VIEW(widget)) return GTK_TREE_VIEW(widget);
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GtkTreeView* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* l = children; l && !found; l = l->next) found = TreeViewIn(GTK_WIDGET(l->data));
  g_list_free(children);
  return found;
}

// The list the port field drops down, while it is on screen.
GtkTreeView* ShownSuggestions() {
  GtkTreeView* shown = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* l = toplevels; l; l = l->next) {
    GtkWidget* w = GTK_WIDGET(l->data);
    if (w == Form1->widget() || !gtk_widget_get_mapped(w)) continue;
    if (GtkTreeView* view = TreeViewIn(w)) shown = view;
  }
  g_list_free(toplevels);
  return shown;
}

int Rows(GtkTreeView* view) {
  return gtk_tree_model_iter_n_children(gtk_tree_view_get_model(view), nullptr);
}

// Keys go through the X server to the window, as the user's do.
void Press(unsigned keyval) {
  GdkWindow* window = Form1->widget()->window;
  ASSERT_TRUE(gdk_test_simulate_key(window, -1, -1, keyval, GdkModifierType(0), GDK_KEY_PRESS));
  ASSERT_TRUE(gdk_test_simulate_key(window, -1, -1, keyval, GdkModifierType(0), GDK_KEY_RELEASE));
  gdk_display_sync(gdk_display_get_default());
  PumpFor(30);
}

TEST_F(PortHelpTest, TypingInThePortFieldDropsDownTheMatchingPortsToPick) {
  // The window gets the keyboard focus as a window manager gives it. Left
  // to follow the pointer, the focus would seem to leave the window when
  // the list takes the pointer, and the list would close at once.
  gdk_window_focus(Form1->widget()->window, GDK_CURRENT_TIME);
  gtk_widget_grab_focus(Form1->E_PUERTO->widget());
  Form1->E_PUERTO->SetText("");
  PumpFor(30);
  // "usb" is in both names of the adapter, whatever the case.
  for (unsigned key : {GDK_u, GDK_s, GDK_b}) Press(key);
  GtkTreeView* list = nullptr;
  ASSERT_TRUE(PumpUntil([&] { return (list = ShownSuggestions()) != nullptr; }))
      << "no list dropped down";
  EXPECT_EQ(Rows(list), 2);
  Press(GDK_Down);
  Press(GDK_Return);
  EXPECT_TRUE(PumpUntil([] { return ShownSuggestions() == nullptr; }));
  EXPECT_EQ(Form1->E_PUERTO->Text(), by_id_);

  // Free typing stays: a path no port has drops nothing down and is kept.
  Form1->E_PUERTO->SetText("");
  for (unsigned key : {GDK_slash, GDK_x}) Press(key);
  PumpFor(300);
  EXPECT_EQ(ShownSuggestions(), nullptr);
  EXPECT_EQ(Form1->E_PUERTO->Text(), "/x");
}

}  // namespace
