// Native dialogs: message boxes for the pages' alert and confirm, the save dialog, the print
// dialog, and links opened with the desktop's handler. None runs a nested main loop: each
// answers from its "response" signal.
#include <gtk/gtkunixprint.h>

#include "host/host_build.h"
#include "host/native.h"

namespace host {

// Shows a modal alert or confirm box and answers the page's script message only when a button is
// pressed; with_cancel picks the question icon with OK and Cancel buttons instead of a single OK.
void message_box(GtkWindow* parent, const std::string& text, bool with_cancel, WebKitScriptMessageReply* reply) {
  GtkWidget* dlg = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT,
                                          with_cancel ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
                                          with_cancel ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dlg), ZQ_HOST_APP_NAME);
  gtk_window_set_modal(GTK_WINDOW(dlg), TRUE);
  // The extra reference keeps the reply alive after this function returns; the response handler
  // releases it once it has answered.
  webkit_script_message_reply_ref(reply);
  g_signal_connect(dlg, "response", G_CALLBACK(+[](GtkDialog* d, gint resp, gpointer data) {
                     auto* r = static_cast<WebKitScriptMessageReply*>(data);
                     GRef<JSCContext> ctx(jsc_context_new());
                     // The page receives true only for OK; Cancel, closing the box or pressing
                     // Escape all answer false.
                     GRef<JSCValue> v(jsc_value_new_boolean(ctx.get(), resp == GTK_RESPONSE_OK));
                     webkit_script_message_reply_return_value(r, v.get());
                     webkit_script_message_reply_unref(r);
                     gtk_widget_destroy(GTK_WIDGET(d));
                   }),
                   reply);
  gtk_widget_show(dlg);
}

namespace {

// Heap state that travels to the response handler as its data and is freed there, so the chooser
// stays alive until it answers.
struct SaveDialogState {
  GRef<GtkFileChooserNative> dialog;
  SaveDialogDone done;
};

void on_save_response(GtkNativeDialog* d, gint response, gpointer data) {
  // Taking ownership at once frees the state, and with it the chooser's reference, on every path
  // out of this handler.
  std::unique_ptr<SaveDialogState> st(static_cast<SaveDialogState*>(data));
  std::optional<std::string> path;
  std::string error;
  if (response == GTK_RESPONSE_ACCEPT) {
    char* f = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d));
    if (f) {
      path = f;
      g_free(f);
    } else {
      char* uri = gtk_file_chooser_get_uri(GTK_FILE_CHOOSER(d));
      error = std::string("the chosen location is not a local file: ") + (uri ? uri : "");
      g_free(uri);
    }
  }
  // done is moved out before the state is released, so the callback runs after the chooser is
  // gone. A cancel gives no path and an empty error; a non-local choice gives no path and an error
  // naming the URI.
  SaveDialogDone done = std::move(st->done);
  st.reset();
  if (done) done(std::move(path), std::move(error));
}

void on_print_response(GtkDialog* dlg, gint response, gpointer data) {
  // Takes over the operation's reference from Window::print, so it is released whether or not the
  // user prints.
  GRef<WebKitPrintOperation> op(static_cast<WebKitPrintOperation*>(data));
  if (response == GTK_RESPONSE_OK) {
    GtkPrintUnixDialog* pd = GTK_PRINT_UNIX_DIALOG(dlg);
    GRef<GtkPrintSettings> settings(gtk_print_unix_dialog_get_settings(pd));  // a new reference
    webkit_print_operation_set_print_settings(op.get(), settings.get());
    webkit_print_operation_set_page_setup(op.get(), gtk_print_unix_dialog_get_page_setup(pd));
    webkit_print_operation_print(op.get());
  }
  gtk_widget_destroy(GTK_WIDGET(dlg));
}

}  // namespace

// Opens a native save chooser with overwrite confirmation, a suggested name and one filter;
// extensions {"csv","txt"} become the patterns *.csv and *.txt. The result arrives later through
// done.
void Application::show_save_dialog(const SaveDialogOptions& options, SaveDialogDone done) {
  GtkFileChooserNative* dlg =
      gtk_file_chooser_native_new(nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  GtkFileChooser* fc = GTK_FILE_CHOOSER(dlg);
  gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
  gtk_file_chooser_set_current_name(fc, options.name.c_str());
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, options.filter_name.c_str());
  for (const auto& ext : options.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
  gtk_file_chooser_add_filter(fc, filter);  // takes the floating reference
  // The state takes the reference from gtk_file_chooser_native_new; on_save_response drops it.
  auto* st = new SaveDialogState{GRef<GtkFileChooserNative>(dlg), std::move(done)};
  g_signal_connect(dlg, "response", G_CALLBACK(on_save_response), st);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dlg));
}

// Opens uri with the desktop's handler, parented to the labelled window when that exists. On
// failure error holds GLib's message, or generic text when none was given.
bool Application::open_uri(const std::string& label, const std::string& uri, std::string& error) {
  Window* w = window(label);
  GError* err = nullptr;
  if (!gtk_show_uri_on_window(w ? w->native().window : nullptr, uri.c_str(), GDK_CURRENT_TIME, &err)) {
    error = err ? err->message : "the link could not be opened";
    if (err) g_error_free(err);
    return false;
  }
  return true;
}

// The modal print dialog hands the new operation to on_print_response, which prints only on OK.
void Window::print() {
  WebKitPrintOperation* op = webkit_print_operation_new(native_->view);  // owned by the response
  GtkWidget* dlg = gtk_print_unix_dialog_new(nullptr, native_->window);
  gtk_window_set_modal(GTK_WINDOW(dlg), TRUE);
  g_signal_connect(dlg, "response", G_CALLBACK(on_print_response), op);
  gtk_widget_show(dlg);
}

}  // namespace host
