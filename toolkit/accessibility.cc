#include "toolkit/accessibility.h"

#include <gtk/gtk.h>

#include "toolkit/controls.h"

namespace {

AtkObject* Accessible(GtkWidget* widget) { return gtk_widget_get_accessible(widget); }

// The GtkLabel of a label control: an opaque one keeps it in its event box.
GtkWidget* LabelWidget(const Label& label) {
  GtkWidget* outer = label.widget();
  return GTK_IS_BIN(outer) ? gtk_bin_get_child(GTK_BIN(outer)) : outer;
}

// The picture's accessible object. GTK 2 gives a drawing area a plain widget
// object of role "unknown", which cannot say what it shows. The picture's
// widget is a drawing area of a type of its own whose accessible object derives
// from the one the accessibility module (gail) would have made, with the image
// role and the AtkImage interface added. gail's types are not public, so the
// derived type is made at run time from whatever type the module's factory
// names; without the module the widget keeps GTK's inert default object.

constexpr char kDescriptionKey[] = "giroscopio-image-description";

const gchar* ImageDescription(AtkImage* image) {
  const auto* text = static_cast<const gchar*>(g_object_get_data(G_OBJECT(image), kDescriptionKey));
  return text ? text : "";
}

gboolean SetImageDescription(AtkImage* image, const gchar* description) {
  g_object_set_data_full(G_OBJECT(image), kDescriptionKey, g_strdup(description), g_free);
  return TRUE;
}

void ImageSize(AtkImage* image, gint* width, gint* height) {
  GtkWidget* widget = gtk_accessible_get_widget(GTK_ACCESSIBLE(image));
  *width = widget ? widget->allocation.width : -1;
  *height = widget ? widget->allocation.height : -1;
}

// The image fills the whole area, so it is where the object is.
void ImagePosition(AtkImage* image, gint* x, gint* y, AtkCoordType coord_type) {
  *x = *y = -1;
  gint width = 0, height = 0;
  if (ATK_IS_COMPONENT(image)) {
    atk_component_get_extents(ATK_COMPONENT(image), x, y, &width, &height, coord_type);
  }
}

void InitImageInterface(gpointer iface, gpointer) {
  auto* image = static_cast<AtkImageIface*>(iface);
  image->get_image_description = ImageDescription;
  image->set_image_description = SetImageDescription;
  image->get_image_size = ImageSize;
  image->get_image_position = ImagePosition;
}

void InitPictureAccessibleClass(gpointer klass, gpointer) {
  ATK_OBJECT_CLASS(klass)->get_role = [](AtkObject*) { return ATK_ROLE_IMAGE; };
}

// The picture's accessible type, derived from `parent` (the module's type for
// a drawing area); made once.
GType PictureAccessibleType(GType parent) {
  static const GType type = [parent] {
    GTypeQuery query;
    g_type_query(parent, &query);
    GTypeInfo info{};
    info.class_size = static_cast<guint16>(query.class_size);
    info.class_init = InitPictureAccessibleClass;
    info.instance_size = static_cast<guint16>(query.instance_size);
    const GType derived =
        g_type_register_static(parent, "GiroscopioPictureAccessible", &info, GTypeFlags(0));
    const GInterfaceInfo image{InitImageInterface, nullptr, nullptr};
    g_type_add_interface_static(derived, ATK_TYPE_IMAGE, &image);
    return derived;
  }();
  return type;
}

AtkObject* (*drawing_area_get_accessible)(GtkWidget*) = nullptr;

AtkObject* PictureGetAccessible(GtkWidget* widget) {
  static const GQuark key = g_quark_from_static_string("giroscopio-picture-accessible");
  if (auto* kept = static_cast<AtkObject*>(g_object_get_qdata(G_OBJECT(widget), key))) return kept;
  AtkObjectFactory* factory =
      atk_registry_get_factory(atk_get_default_registry(), GTK_TYPE_DRAWING_AREA);
  const GType module_type = atk_object_factory_get_accessible_type(factory);
  if (!g_type_is_a(module_type, GTK_TYPE_ACCESSIBLE)) return drawing_area_get_accessible(widget);
  auto* accessible =
      static_cast<AtkObject*>(g_object_new(PictureAccessibleType(module_type), nullptr));
  atk_object_initialize(accessible, widget);
  g_object_set_qdata_full(G_OBJECT(widget), key, accessible, g_object_unref);
  return accessible;
}

void InitPictureAreaClass(gpointer klass, gpointer) {
  auto* widget_class = GTK_WIDGET_CLASS(klass);
  drawing_area_get_accessible = widget_class->get_accessible;
  widget_class->get_accessible = PictureGetAccessible;
}

GType PictureAreaType() {
  static const GType type = g_type_register_static_simple(
      GTK_TYPE_DRAWING_AREA, "GiroscopioPictureArea", sizeof(GtkDrawingAreaClass),
      InitPictureAreaClass, sizeof(GtkDrawingArea), nullptr, GTypeFlags(0));
  return type;
}

// How many announcements of the status label `text` are scheduled and not
// yet sent, kept with the label.
constexpr char kPendingKey[] = "giroscopio-announcements-pending";

int& Pending(GtkWidget* text) {
  auto* count = static_cast<int*>(g_object_get_data(G_OBJECT(text), kPendingKey));
  if (count == nullptr) {
    count = g_new0(int, 1);
    g_object_set_data_full(G_OBJECT(text), kPendingKey, count, g_free);
  }
  return *count;
}

// Each new text of the status label is spoken. Screen readers speak a
// label's text or name changes only when it has the focus, which the status
// label never takes; what they speak wherever the focus is, is a
// notification that becomes showing (Orca reads its role and name, and knows
// one inside a status bar as that bar's news). Live-region attributes are
// heard only in web content, and Debian 12's Orca (43) does not handle the
// newer "announcement" event.
//
// The news goes out once the program is back in its event loop: a screen
// reader asks the program about the object of every event it gets, and
// drops the event when the program does not answer in time, as when a
// handler is still busy (the status changes at the end of "Conectar",
// after its long wait).
//
// The news is the notification's name: the caption, and after it what
// AnnounceStatusNews() added, until the caption changes again.
void ScheduleAnnouncement(GtkWidget* text) {
  ++Pending(text);
  g_idle_add_full(
      G_PRIORITY_LOW,
      [](gpointer data) {
        --Pending(GTK_WIDGET(data));
        atk_object_notify_state_change(Accessible(GTK_WIDGET(data)), ATK_STATE_SHOWING, TRUE);
        return gboolean(G_SOURCE_REMOVE);
      },
      g_object_ref(text), g_object_unref);
}

void AnnounceStatus(GObject* label, GParamSpec*, gpointer) {
  atk_object_set_name(Accessible(GTK_WIDGET(label)), gtk_label_get_text(GTK_LABEL(label)));
  ScheduleAnnouncement(GTK_WIDGET(label));
}

// Text added to the log while it has the focus is announced too. Orca 43
// speaks what is inserted in the text that has the focus; newer Orcas speak
// only what the user's own keys put there, and hear a program's news as an
// announcement instead, which Orca 43 does not listen for: either speaks
// the new lines once. Sent once the program is back in its event loop, as
// the status news is, and in the same order.
struct Announcement {
  AtkObject* object;
  std::string text;
};

void AnnounceInsertion(GtkTextBuffer*, GtkTextIter*, gchar* text, gint length, gpointer view) {
  if (!gtk_widget_has_focus(GTK_WIDGET(view))) return;
  std::string news(text, size_t(length));
  // A line added to a log that is not empty starts with the line end.
  news.erase(0, news.find_first_not_of('\n'));
  if (news.empty()) return;
  AtkObject* object = Accessible(GTK_WIDGET(view));
  g_idle_add_full(
      G_PRIORITY_LOW,
      [](gpointer data) {
        const auto* announcement = static_cast<const Announcement*>(data);
        // The signal came with ATK 2.46; an older ATK has none to send.
        if (g_signal_lookup("announcement", G_OBJECT_TYPE(announcement->object)) != 0) {
          g_signal_emit_by_name(announcement->object, "announcement", announcement->text.c_str());
        }
        return gboolean(G_SOURCE_REMOVE);
      },
      new Announcement{ATK_OBJECT(g_object_ref(object)), std::move(news)},
      [](gpointer data) {
        auto* announcement = static_cast<Announcement*>(data);
        g_object_unref(announcement->object);
        delete announcement;
      });
}

}  // namespace

GtkWidget* NewPictureArea() { return GTK_WIDGET(g_object_new(PictureAreaType(), nullptr)); }

void NameByLabel(Control& field, const Label& label) {
  AtkObject* label_object = Accessible(LabelWidget(label));
  AtkObject* object = Accessible(field.widget());
  atk_object_set_name(object, label.Caption().c_str());
  atk_object_add_relationship(object, ATK_RELATION_LABELLED_BY, label_object);
  atk_object_add_relationship(label_object, ATK_RELATION_LABEL_FOR, object);
}

void MakeLog(Memo& log, const std::string& name) {
  atk_object_set_name(Accessible(log.text_view()), name.c_str());
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(log.text_view()));
  g_signal_connect_after(buffer, "insert-text", G_CALLBACK(AnnounceInsertion), log.text_view());
}

void NamePicture(PaintBox& picture, const std::string& name) {
  atk_object_set_name(Accessible(picture.widget()), name.c_str());
}

void SetPictureDescription(PaintBox& picture, const std::string& description) {
  AtkObject* object = Accessible(picture.widget());
  // Without the accessibility module the object is GTK's inert default.
  if (!GTK_IS_ACCESSIBLE(object) || !ATK_IS_IMAGE(object)) return;
  // Each new description is announced while the picture has the focus: the
  // same attitude again, every second, is not news.
  if (description == atk_image_get_image_description(ATK_IMAGE(object))) return;
  atk_image_set_image_description(ATK_IMAGE(object), description.c_str());
  atk_object_set_description(object, description.c_str());
}

void MakeStatus(Label& status, const std::string& name) {
  AtkObject* bar = Accessible(status.widget());
  atk_object_set_role(bar, ATK_ROLE_STATUSBAR);
  atk_object_set_name(bar, name.c_str());
  GtkWidget* text = LabelWidget(status);
  atk_object_set_role(Accessible(text), ATK_ROLE_NOTIFICATION);
  g_signal_connect(text, "notify::label", G_CALLBACK(AnnounceStatus), nullptr);
}

void AnnounceStatusNews(Label& status, const std::string& news) {
  GtkWidget* text = LabelWidget(status);
  const std::string name = status.Caption() + ". " + news;
  atk_object_set_name(Accessible(text), name.c_str());
  // A change of the caption still waiting to be announced carries the news.
  if (Pending(text) == 0) ScheduleAnnouncement(text);
}
