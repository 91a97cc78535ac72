/*
 * Builds modal GTK message dialogs and runs each in a nested event loop until the user answers.
 * Both public dialog functions hand a finished dialog to RunDialog, which waits, destroys it and
 * returns the response. Errors also share a flag, since callbacks served by the nested loop can
 * fail while an error dialog is up.
 */
#include "toolkit/dialogs.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>

#include "toolkit/application.h"
#include "toolkit/toolkit_texts.h"

namespace {

bool error_dialog_showing = false;

[[noreturn]] void EndAtOnce() {
  // _exit skips atexit handlers, static destructors and stdio flushing, so buffered output is
  // written out first.
  std::fflush(nullptr);
  _exit(0);
}

// Runs a dialog modally; the nested loop keeps serving the reader thread.
// It belongs to the main window: the window manager keeps it above that
// window only, and gives it no task-bar entry of its own.
int RunDialog(GtkWidget* dialog) {
  if (GtkWidget* main_window = App().MainWindow()) {
    gtk_window_set_transient_for(GTK_WINDOW(dialog), GTK_WINDOW(main_window));
  }
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  const int response = gtk_dialog_run(GTK_DIALOG(dialog));
  // gtk_dialog_run leaves the dialog alive even when its close box ended the loop.
  gtk_widget_destroy(dialog);
  return response;
}

}  // namespace

void ShowMessage(const std::string& text, const std::string& secondary) {
  // The "%s" format keeps any percent sign in the text literal.
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
                                             GTK_BUTTONS_NONE, "%s", text.c_str());
  if (!secondary.empty()) {
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", secondary.c_str());
  }
  gtk_window_set_title(GTK_WINDOW(dialog), "");
  gtk_dialog_add_button(GTK_DIALOG(dialog), toolkit_texts::kOkButton, GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  RunDialog(dialog);
}

std::string StandardErrorText(const std::string& message) {
  std::string text = message;
  // The empty test comes first because back() needs a character: "" becomes ".", "Disk full"
  // becomes "Disk full.", and "Disk full." stays unchanged.
  if (text.empty() || text.back() != '.') text += '.';
  return text + "\n\n" + toolkit_texts::kPressOkToIgnore + "\n" + toolkit_texts::kPressAbortToKill;
}

void ShowStandardError(const std::string& message) {
  if (error_dialog_showing) EndAtOnce();
  error_dialog_showing = true;
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_NONE, "%s",
                             StandardErrorText(message).c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), App().Title().c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), toolkit_texts::kOkButton, GTK_RESPONSE_OK);
  gtk_dialog_add_button(GTK_DIALOG(dialog), toolkit_texts::kAbortButton, GTK_RESPONSE_REJECT);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  const int response = RunDialog(dialog);
  // Cleared once the dialog is gone, so a later error gets its own dialog.
  error_dialog_showing = false;
  if (response == GTK_RESPONSE_REJECT) EndAtOnce();
}
