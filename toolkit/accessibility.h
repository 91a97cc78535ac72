// What a screen reader learns about the controls, through ATK: the names of
// fields and of the log, the label above each field, the picture as an image
// with a description, and the status label whose changes are spoken. Without
// GTK's accessibility modules (gail, atk-bridge) these calls do nothing
// visible and cost next to nothing.
#pragma once

#include <string>

typedef struct _GtkWidget GtkWidget;
class Control;
class Label;
class Memo;
class PaintBox;

// `field` is named by `label`, the caption above it: the label's text becomes
// the field's name, and the two point at each other (labelled-by / label-for).
// An editable drop-down list is named as the list only: the keyboard lands
// on its text field, which a screen reader presents as part of the list it
// sits in ("editable combo box") after the list's own name; named as well,
// the field would make it say the list's name and kind twice.
void NameByLabel(Control& field, const Label& label);

// Names the log's text, the object that takes the focus, and has what is
// added to it while it has the focus announced, so that a screen reader
// reading the log hears each new line.
void MakeLog(Memo& log, const std::string& name);

// A drawing area whose accessible object is an image, for the picture.
GtkWidget* NewPictureArea();
// The picture is an image called `name`; SetPictureDescription() says what it
// shows.
void NamePicture(PaintBox& picture, const std::string& name);
// The picture's image description (and the object's own description), for
// the picture just drawn; a screen reader speaks it when it changes while
// the picture has the focus.
void SetPictureDescription(PaintBox& picture, const std::string& description);

// The status label (an opaque one) sits in a status bar called `name`, and
// every change of its text is announced: the label is a notification that
// shows itself anew with each text.
void MakeStatus(Label& status, const std::string& name);
// Tells a screen reader `news` about the status, wherever the focus is: the
// status label is announced again, its caption followed by `news`, which
// stays with it until the caption next changes. Right after a change of the
// caption, that change's announcement, still waiting, carries the news.
void AnnounceStatusNews(Label& status, const std::string& news);
