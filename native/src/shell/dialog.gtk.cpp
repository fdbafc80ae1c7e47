// Native open dialog through GtkFileChooserNative (a portal where the desktop has one).

#include <gtk/gtk.h>

#include "shell/dialog.h"
#include "shell/shell.h"

namespace kiru::shell {

// The work is posted to the main thread, where gtk_native_dialog_run spins a nested main loop
// until the user answers, so other main-thread callbacks can run meanwhile. `done` is then called
// on that thread, also after a cancel.
void open_file_dialog(App& app, DialogOptions options, std::function<void(nlohmann::json)> done) {
  app.post_to_main([options = std::move(options), done = std::move(done)] {
    std::string title = options.title.value_or(options.directory ? "Choose a folder" : "Open");
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        title.c_str(), nullptr, options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
        nullptr, nullptr);
    GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_select_multiple(fc, options.multiple);
    if (options.default_path && !options.default_path->empty())
      gtk_file_chooser_set_current_folder(fc, options.default_path->c_str());
    for (const auto& f : options.filters) {
      // The new filter's floating reference is taken over by the chooser, so it needs no unref
      // here. Extensions come without a dot: "png" becomes the pattern "*.png".
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
      gtk_file_chooser_add_filter(fc, filter);
    }
    nlohmann::json chosen = nullptr;
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
      // The caller owns both the list and its strings: each string is freed once copied, the nodes
      // afterwards.
      GSList* files = gtk_file_chooser_get_filenames(fc);
      nlohmann::json paths = nlohmann::json::array();
      for (GSList* it = files; it; it = it->next) {
        paths.push_back(static_cast<char*>(it->data));
        g_free(it->data);
      }
      g_slist_free(files);
      // With `multiple`, one chosen file still gives a list of one; a cancelled dialog leaves null
      // in either mode.
      if (options.multiple) chosen = paths;
      else if (!paths.empty()) chosen = paths[0];
    }
    g_object_unref(chooser);
    done(std::move(chosen));
  });
}

}  // namespace kiru::shell
