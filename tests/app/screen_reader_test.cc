// The window as a screen reader meets it: the real program runs with GTK's
// accessibility modules (gail, atk-bridge), and this test reads it through
// AT-SPI, as a screen reader does, on a D-Bus session bus of its own
// (CTest starts it with dbus-run-session, on a private X server). It
// finds the window by its title, checks the names, roles and label relations
// of the controls, connects to a pty through the controls themselves and
// hears the status change and the picture's description after each display
// update. A bus or registry that does not come up makes the tests fail.
#include <atspi/atspi.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/texts.h"
#include "tests/support/child_process.h"
#include "tests/support/pty_pair.h"

namespace {

using Clock = std::chrono::steady_clock;

// How long anything may take before a test gives up: only a guard against
// hanging, never a measure of speed.
constexpr std::chrono::seconds kGuard(30);

// An AT-SPI object the test holds a reference to.
struct Unref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using Object = std::unique_ptr<AtspiAccessible, Unref>;

// Runs the client's events until `done()` holds or the guard runs out.
bool WaitFor(const std::function<bool()>& done) {
  const auto deadline = Clock::now() + kGuard;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(20 * 1000);
  }
  return true;
}

// Runs the client's events for `ms` milliseconds.
void PumpFor(int ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < end) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(20 * 1000);
  }
}

// A string AT-SPI hands over, or "" when the call failed.
std::string Take(gchar* text) {
  std::string result = text ? text : "";
  g_free(text);
  return result;
}

std::string Name(AtspiAccessible* object) {
  return Take(atspi_accessible_get_name(object, nullptr));
}

AtspiRole Role(AtspiAccessible* object) { return atspi_accessible_get_role(object, nullptr); }

Object Parent(AtspiAccessible* object) {
  return Object(atspi_accessible_get_parent(object, nullptr));
}

std::vector<Object> Children(AtspiAccessible* object) {
  std::vector<Object> children;
  const int count = atspi_accessible_get_child_count(object, nullptr);
  for (int i = 0; i < count; ++i) {
    children.emplace_back(atspi_accessible_get_child_at_index(object, i, nullptr));
  }
  return children;
}

// Every object below `object`, depth first.
void Descendants(AtspiAccessible* object, std::vector<Object>* all) {
  for (Object& child : Children(object)) {
    AtspiAccessible* raw = child.get();
    all->push_back(std::move(child));
    Descendants(raw, all);
  }
}

// The targets of `object`'s relations of `type`.
std::vector<Object> Related(AtspiAccessible* object, AtspiRelationType type) {
  std::vector<Object> targets;
  GArray* relations = atspi_accessible_get_relation_set(object, nullptr);
  if (!relations) return targets;
  for (guint i = 0; i < relations->len; ++i) {
    AtspiRelation* relation = g_array_index(relations, AtspiRelation*, i);
    if (atspi_relation_get_relation_type(relation) == type) {
      for (int t = 0; t < atspi_relation_get_n_targets(relation); ++t) {
        targets.emplace_back(atspi_relation_get_target(relation, t));
      }
    }
    g_object_unref(relation);
  }
  g_array_free(relations, TRUE);
  return targets;
}

// Whether `targets` holds `object` (the client keeps one proxy per object).
bool Holds(const std::vector<Object>& targets, AtspiAccessible* object) {
  for (const Object& target : targets) {
    if (target.get() == object) return true;
  }
  return false;
}

std::string ImageDescription(AtspiAccessible* object) {
  AtspiImage* image = atspi_accessible_get_image_iface(object);
  if (!image) return "(no image interface)";
  std::string description = Take(atspi_image_get_image_description(image, nullptr));
  g_object_unref(image);
  return description;
}

std::string AllText(AtspiAccessible* object) {
  AtspiText* text = atspi_accessible_get_text_iface(object);
  if (!text) return "(no text interface)";
  const int length = atspi_text_get_character_count(text, nullptr);
  std::string all = Take(atspi_text_get_text(text, 0, length, nullptr));
  g_object_unref(text);
  return all;
}

bool Click(AtspiAccessible* button) {
  AtspiAction* action = atspi_accessible_get_action_iface(button);
  if (!action) return false;
  const bool done = atspi_action_do_action(action, 0, nullptr);
  g_object_unref(action);
  return done;
}

bool Type(AtspiAccessible* field, const std::string& text) {
  AtspiEditableText* editable = atspi_accessible_get_editable_text_iface(field);
  if (!editable) return false;
  const bool done = atspi_editable_text_set_text_contents(editable, text.c_str(), nullptr);
  g_object_unref(editable);
  return done;
}

// An event as a screen reader got it: its object, the object's role and
// name and where it sits, and what it carried (a new description, ...).
struct Heard {
  AtspiRole role;
  std::string name;
  AtspiRole parent_role;
  std::string parent_name;
  std::string data;
};

// Records the events of one type while it lives; of a state's changes, those
// that set it ("showing" set is the event a screen reader speaks a
// notification on).
class Listener {
 public:
  explicit Listener(const std::string& type) : type_(type) {
    listener_ = atspi_event_listener_new(&Listener::OnEvent, this, nullptr);
    registered_ = atspi_event_listener_register(listener_, type_.c_str(), nullptr);
  }
  ~Listener() {
    atspi_event_listener_deregister(listener_, type_.c_str(), nullptr);
    g_object_unref(listener_);
  }
  bool registered() const { return registered_; }
  const std::vector<Heard>& heard() const { return heard_; }

 private:
  static void OnEvent(AtspiEvent* event, void* data) {
    auto* self = static_cast<Listener*>(data);
    const bool state = self->type_.rfind("object:state-changed:", 0) == 0;
    if (!state || event->detail1) {
      Object parent = Parent(event->source);
      self->heard_.push_back(
          {Role(event->source), Name(event->source),
           parent ? Role(parent.get()) : ATSPI_ROLE_INVALID, parent ? Name(parent.get()) : "",
           G_VALUE_HOLDS_STRING(&event->any_data) ? g_value_get_string(&event->any_data) : ""});
    }
    g_boxed_free(atspi_event_get_type(), event);
  }
  std::string type_;
  AtspiEventListener* listener_ = nullptr;
  bool registered_ = false;
  std::vector<Heard> heard_;
};

// The objects among `all` with `role` and `name`.
std::vector<AtspiAccessible*> FindIn(const std::vector<Object>& all, AtspiRole role,
                                     const std::string& name) {
  std::vector<AtspiAccessible*> found;
  for (const Object& object : all) {
    if (Role(object.get()) == role && Name(object.get()) == name) found.push_back(object.get());
  }
  return found;
}

// The program's window in process `pid`, among the applications on the
// bus; null when it is not there (yet).
Object WindowOf(pid_t pid) {
  Object desktop(atspi_get_desktop(0));
  for (Object& application : Children(desktop.get())) {
    if (atspi_accessible_get_process_id(application.get(), nullptr) != static_cast<guint>(pid))
      continue;
    for (Object& frame : Children(application.get())) {
      if (Role(frame.get()) == ATSPI_ROLE_FRAME && Name(frame.get()) == texts::kTitulo)
        return std::move(frame);
    }
  }
  return nullptr;
}

class ScreenReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The bus of the test's own, never the desktop's.
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr)
        << "no session bus: run under dbus-run-session, as CTest does";
    ASSERT_GE(atspi_init(), 0) << "AT-SPI did not start";
    ASSERT_NE(atspi_get_a11y_bus(), nullptr) << "no accessibility bus";
    // Calls wait for the program while it is busy, for instance during the
    // pause after opening the port.
    atspi_set_timeout(10000, 20000);
    program_ =
        std::make_unique<ChildProcess>(GIROSCOPIO_PATH, std::vector<std::string>{},
                                       std::vector<std::string>{"GTK_MODULES=gail:atk-bridge"});
    ASSERT_TRUE(program_->started());
    ASSERT_TRUE(WaitFor([this] { return FindWindow(); }))
        << "the program's window never appeared on the accessibility bus";
    std::vector<Object> all;
    Descendants(window_.get(), &all);
    all_ = std::move(all);
  }

  void TearDown() override {
    window_.reset();
    all_.clear();
    if (program_) program_->Stop(SIGTERM, kGuard);
  }

  // The window of the program, found by its title among the applications
  // on the bus.
  bool FindWindow() {
    Object desktop(atspi_get_desktop(0));
    for (Object& application : Children(desktop.get())) {
      for (Object& frame : Children(application.get())) {
        if (Role(frame.get()) == ATSPI_ROLE_FRAME && Name(frame.get()) == texts::kTitulo) {
          window_ = std::move(frame);
          return true;
        }
      }
    }
    return false;
  }

  // The objects in the window with `role` and `name`.
  std::vector<AtspiAccessible*> Find(AtspiRole role, const std::string& name) {
    return FindIn(all_, role, name);
  }

  // The one object with `role` and `name`, or null (and a failure).
  AtspiAccessible* One(AtspiRole role, const std::string& name) {
    std::vector<AtspiAccessible*> found = Find(role, name);
    EXPECT_EQ(found.size(), 1u) << "objects of role " << role << " named \"" << name << "\"";
    return found.size() == 1 ? found[0] : nullptr;
  }

  std::unique_ptr<ChildProcess> program_;
  Object window_;
  std::vector<Object> all_;
};

TEST_F(ScreenReaderTest, EveryFieldAndListIsNamedByTheLabelAboveIt) {
  struct Case {
    const char* label;
    bool list;  // an editable drop-down list, else a single-line field
  };
  const Case cases[] = {{texts::kPuertoSerie, false},
                        {texts::kVelocidad, true},
                        {texts::kBits, false},
                        {texts::kParidad, true},
                        {texts::kBitsParada, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    AtspiAccessible* label = One(ATSPI_ROLE_LABEL, c.label);
    ASSERT_NE(label, nullptr);
    // What a screen reader names: the field, or the list (whose own text
    // field it presents as part of the list, so the field has no name of its
    // own: named too, the list would be announced twice).
    std::vector<AtspiAccessible*> named;
    if (c.list) {
      AtspiAccessible* list = One(ATSPI_ROLE_COMBO_BOX, c.label);
      ASSERT_NE(list, nullptr);
      named.push_back(list);
      std::vector<AtspiAccessible*> texts_in_list;
      for (AtspiAccessible* text : Find(ATSPI_ROLE_TEXT, "")) {
        Object parent = Parent(text);
        if (parent.get() == list) texts_in_list.push_back(text);
      }
      ASSERT_EQ(texts_in_list.size(), 1u) << "the list's own text field, unnamed";
      EXPECT_TRUE(Related(texts_in_list[0], ATSPI_RELATION_LABELLED_BY).empty());
    } else {
      AtspiAccessible* field = One(ATSPI_ROLE_TEXT, c.label);
      ASSERT_NE(field, nullptr);
      named.push_back(field);
    }
    const std::vector<Object> label_for = Related(label, ATSPI_RELATION_LABEL_FOR);
    EXPECT_EQ(label_for.size(), named.size());
    for (AtspiAccessible* object : named) {
      const std::vector<Object> labelled_by = Related(object, ATSPI_RELATION_LABELLED_BY);
      EXPECT_EQ(labelled_by.size(), 1u);
      EXPECT_TRUE(Holds(labelled_by, label)) << "labelled by its label";
      EXPECT_TRUE(Holds(label_for, object)) << "the label names it";
    }
  }
  // No text or list of the window is left without a name, but for the
  // lists' own text fields.
  for (const Object& object : all_) {
    const AtspiRole role = Role(object.get());
    Object parent = Parent(object.get());
    if (role == ATSPI_ROLE_COMBO_BOX ||
        (role == ATSPI_ROLE_TEXT && Role(parent.get()) != ATSPI_ROLE_COMBO_BOX)) {
      EXPECT_NE(Name(object.get()), "") << "an unnamed object of role " << role;
    }
  }
}

TEST_F(ScreenReaderTest, TheLogThePictureAndTheStatusHaveNamesAndRoles) {
  AtspiAccessible* log = One(ATSPI_ROLE_TEXT, texts::kNombreRegistro);
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(AllText(log), "");

  AtspiAccessible* picture = One(ATSPI_ROLE_IMAGE, texts::kNombreActitud);
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(ImageDescription(picture), "") << "nothing drawn yet";
  EXPECT_EQ(Find(ATSPI_ROLE_UNKNOWN, "").size(), 0u) << "an object of unknown role";

  AtspiAccessible* status_bar = One(ATSPI_ROLE_STATUS_BAR, texts::kNombreEstado);
  ASSERT_NE(status_bar, nullptr);
  std::vector<Object> in_bar = Children(status_bar);
  ASSERT_EQ(in_bar.size(), 1u);
  EXPECT_EQ(Role(in_bar[0].get()), ATSPI_ROLE_NOTIFICATION);
  EXPECT_EQ(Name(in_bar[0].get()), texts::kDesconectado);
}

TEST_F(ScreenReaderTest, ConnectingIsAnnouncedAndThePictureSaysEachAttitudeDrawn) {
  PtyPair board;
  ASSERT_TRUE(board.ok());
  Listener listener("object:state-changed:showing");
  Listener descriptions("object:property-change:accessible-description");
  ASSERT_TRUE(listener.registered() && descriptions.registered());
  AtspiAccessible* port = One(ATSPI_ROLE_TEXT, texts::kPuertoSerie);
  AtspiAccessible* connect = One(ATSPI_ROLE_PUSH_BUTTON, texts::kConectar);
  AtspiAccessible* disconnect = One(ATSPI_ROLE_PUSH_BUTTON, texts::kDesconectar);
  AtspiAccessible* quit = One(ATSPI_ROLE_PUSH_BUTTON, texts::kSalir);
  AtspiAccessible* picture = One(ATSPI_ROLE_IMAGE, texts::kNombreActitud);
  AtspiAccessible* log = One(ATSPI_ROLE_TEXT, texts::kNombreRegistro);
  ASSERT_TRUE(port && connect && disconnect && quit && picture && log);

  // The user types the port and presses "Conectar" through the screen reader.
  ASSERT_TRUE(Type(port, board.slave_path()));
  ASSERT_TRUE(Click(connect));
  ASSERT_TRUE(WaitFor([&] { return !listener.heard().empty(); })) << "no announcement";
  const Heard connected = listener.heard()[0];
  EXPECT_EQ(connected.role, ATSPI_ROLE_NOTIFICATION);
  EXPECT_EQ(connected.name, texts::kConectado);
  EXPECT_EQ(connected.parent_role, ATSPI_ROLE_STATUS_BAR);
  EXPECT_EQ(connected.parent_name, texts::kNombreEstado);

  // Each display update that draws says what it drew, in the log's words.
  struct Step {
    const char* sent;
    const char* description;
  };
  const Step steps[] = {
      {"12.50\t-3.25\r\n", "Subiendo morro: 12.5 grados. Inclinando a izquierda: -3.25 grados"},
      {"-7\t4.5\r\n", "Bajando morro: -7 grados. Inclinando a derecha: 4.5 grados"},
  };
  // The program takes what comes before the first line end after opening
  // for the tail of a line the board was sending: the board ends one first.
  ASSERT_TRUE(board.Write("\r\n"));
  for (const Step& step : steps) {
    SCOPED_TRACE(step.sent);
    ASSERT_TRUE(board.Write(step.sent));
    EXPECT_TRUE(WaitFor([&] { return ImageDescription(picture) == step.description; }))
        << "last description: " << ImageDescription(picture);
    EXPECT_EQ(Take(atspi_accessible_get_description(picture, nullptr)), step.description);
    const std::string log_text = AllText(log);
    std::string description = step.description;
    const std::string as_lines = description.replace(description.find(". "), 2, "\n");
    EXPECT_EQ(log_text.substr(log_text.size() - std::min(log_text.size(), as_lines.size())),
              as_lines)
        << "the log ends with the same two lines";
  }

  // The same attitude held for several updates is news once: the picture's
  // description changes with the attitude, not with every update.
  const std::string held = steps[1].sent;
  const std::string held_line = "Bajando morro: -7 grados";
  auto updates = [&] {
    const std::string all = AllText(log);
    int count = 0;
    for (size_t at = all.find(held_line); at != std::string::npos; at = all.find(held_line, at + 1))
      ++count;
    return count;
  };
  EXPECT_TRUE(WaitFor([&] {
    EXPECT_TRUE(board.Write(held));
    g_usleep(200 * 1000);
    return updates() >= 4;
  })) << "the display was not updated with the held attitude";
  // The events of the last update, sent before the log's text was read,
  // are dispatched.
  PumpFor(200);
  int told = 0;
  for (const Heard& heard : descriptions.heard()) {
    told += heard.role == ATSPI_ROLE_IMAGE && heard.data == steps[1].description;
  }
  EXPECT_EQ(told, 1) << "the held attitude's description, over " << updates() << " updates";

  ASSERT_TRUE(Click(disconnect));
  ASSERT_TRUE(WaitFor([&] { return listener.heard().size() >= 2; })) << "no announcement";
  EXPECT_EQ(listener.heard()[1].name, texts::kDesconectado);
  EXPECT_EQ(listener.heard()[1].role, ATSPI_ROLE_NOTIFICATION);
  // Events come in order: nothing else was announced in between.
  EXPECT_EQ(listener.heard().size(), 2u);

  ASSERT_TRUE(Click(quit));
  EXPECT_EQ(program_->Stop(0, kGuard), 0);
  program_.reset();
}

// A second copy of the program connecting to the port the first one reads
// names the first, and a screen reader hears it with the status, wherever
// the focus is. The board then sends nothing: the first copy, a while
// later, says so and names the second.
TEST_F(ScreenReaderTest, ASecondCopyOnTheSamePortIsNamedAndHeard) {
  PtyPair board;
  ASSERT_TRUE(board.ok());
  Listener listener("object:state-changed:showing");
  ASSERT_TRUE(listener.registered());
  AtspiAccessible* port = One(ATSPI_ROLE_TEXT, texts::kPuertoSerie);
  AtspiAccessible* connect = One(ATSPI_ROLE_PUSH_BUTTON, texts::kConectar);
  ASSERT_TRUE(port && connect);
  ASSERT_TRUE(Type(port, board.slave_path()));
  ASSERT_TRUE(Click(connect));
  ASSERT_TRUE(WaitFor([&] { return !listener.heard().empty(); })) << "no announcement";
  EXPECT_EQ(listener.heard()[0].name, texts::kConectado) << "the first copy is alone";

  ChildProcess second(GIROSCOPIO_PATH, {}, {"GTK_MODULES=gail:atk-bridge"});
  ASSERT_TRUE(second.started());
  Object second_window;
  ASSERT_TRUE(WaitFor([&] { return (second_window = WindowOf(second.pid())) != nullptr; }))
      << "the second copy's window never appeared on the accessibility bus";
  std::vector<Object> second_all;
  Descendants(second_window.get(), &second_all);
  const auto in_second = [&](AtspiRole role, const std::string& name) -> AtspiAccessible* {
    const std::vector<AtspiAccessible*> found = FindIn(second_all, role, name);
    return found.size() == 1 ? found[0] : nullptr;
  };
  AtspiAccessible* second_port = in_second(ATSPI_ROLE_TEXT, texts::kPuertoSerie);
  AtspiAccessible* second_connect = in_second(ATSPI_ROLE_PUSH_BUTTON, texts::kConectar);
  ASSERT_TRUE(second_port && second_connect);
  ASSERT_TRUE(Type(second_port, board.slave_path()));
  ASSERT_TRUE(Click(second_connect));

  const auto named = [](pid_t pid) {
    return std::string(texts::kOtroProgramaConPuerto) + "giroscopio (PID " + std::to_string(pid) +
           ")";
  };
  const auto heard_index = [&](const std::string& name) {
    for (size_t i = 0; i < listener.heard().size(); ++i) {
      if (listener.heard()[i].name == name) return static_cast<int>(i);
    }
    return -1;
  };
  const std::string first_named =
      std::string(texts::kConectado) + ". " + named(program_->pid()) + ". " + texts::kSeLlevaLineas;
  ASSERT_TRUE(WaitFor([&] { return heard_index(first_named) >= 0; }))
      << "the second copy did not name the first; last heard: " << listener.heard().back().name;
  const Heard& news = listener.heard()[heard_index(first_named)];
  EXPECT_EQ(news.role, ATSPI_ROLE_NOTIFICATION);
  EXPECT_EQ(news.parent_role, ATSPI_ROLE_STATUS_BAR);
  EXPECT_EQ(news.parent_name, texts::kNombreEstado);
  AtspiAccessible* second_log = in_second(ATSPI_ROLE_TEXT, texts::kNombreRegistro);
  ASSERT_NE(second_log, nullptr);
  EXPECT_NE(AllText(second_log).find(named(program_->pid()) + "\n" + texts::kSeLlevaLineas),
            std::string::npos)
      << AllText(second_log);

  const std::string second_named = std::string(texts::kConectado) + ". " + texts::kNoLleganLineas +
                                   ". " + named(second.pid()) + ". " + texts::kSeLlevaLineas;
  EXPECT_TRUE(WaitFor([&] { return heard_index(second_named) >= 0; }))
      << "the first copy did not name the second; last heard: " << listener.heard().back().name;

  second_all.clear();
  second_window.reset();
  second.Stop(SIGTERM, kGuard);
}

}  // namespace
