// Prints what assistive technology is told about the installer window, read over AT-SPI as a
// screen reader reads it:
//   focused <role>: <name>        every object in the focus chain that holds the focus
//   status <live>: <text>         every status region, its aria-live politeness and its text
//
// usage: accessible_state PID    (the installer's process; exits 1 when it has no accessible app)

#include <atspi/atspi.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string take(gchar* text) {
  std::string result = text ? text : "";
  g_free(text);
  return result;
}

void walk(AtspiAccessible* node, int depth) {
  GError* error = nullptr;
  AtspiRole role = atspi_accessible_get_role(node, &error);
  if (error) {
    g_clear_error(&error);
    return;
  }
  AtspiStateSet* states = atspi_accessible_get_state_set(node);
  if (states && atspi_state_set_contains(states, ATSPI_STATE_FOCUSED)) {
    std::printf("focused %s: %s\n", take(atspi_accessible_get_role_name(node, nullptr)).c_str(),
                take(atspi_accessible_get_name(node, nullptr)).c_str());
  }
  if (states) g_object_unref(states);
  if (role == ATSPI_ROLE_STATUS_BAR) {
    std::string live = "off";
    if (GHashTable* attributes = atspi_accessible_get_attributes(node, nullptr)) {
      if (auto* value = static_cast<const char*>(g_hash_table_lookup(attributes, "live"))) live = value;
      g_hash_table_unref(attributes);
    }
    std::string text;
    if (AtspiText* content = atspi_accessible_get_text_iface(node)) {
      text = take(atspi_text_get_text(content, 0, -1, nullptr));
      g_object_unref(content);
    }
    std::printf("status %s: %s\n", live.c_str(), text.c_str());
  }
  const int children = atspi_accessible_get_child_count(node, nullptr);
  for (int i = 0; i < children && depth < 64; ++i) {
    if (AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr)) {
      walk(child, depth + 1);
      g_object_unref(child);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: accessible_state PID\n");
    return 2;
  }
  const guint pid = static_cast<guint>(std::strtoul(argv[1], nullptr, 10));
  if (atspi_init() < 0) {
    std::fprintf(stderr, "accessible_state: no accessibility bus\n");
    return 2;
  }
  AtspiAccessible* desktop = atspi_get_desktop(0);
  bool found = false;
  const int apps = atspi_accessible_get_child_count(desktop, nullptr);
  for (int i = 0; i < apps; ++i) {
    AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
    if (!app) continue;
    if (atspi_accessible_get_process_id(app, nullptr) == pid) {
      found = true;
      walk(app, 0);
    }
    g_object_unref(app);
  }
  g_object_unref(desktop);
  return found ? 0 : 1;
}
