# The sources of tevrad apart from its main(), as absolute paths: the
# server's own CMakeLists and the fuzz build both take them from here.
set(TEVRAD_SOURCES
  admission.cpp
  api_handlers.cpp
  auth_api.cpp
  bulk_put_api.cpp
  catalog.cpp
  catalog_namespace.cpp
  catalog_objects.cpp
  credentials.cpp
  hello_api_handler.cpp
  info_api.cpp
  listener.cpp
  login_guard.cpp
  memory_budget.cpp
  namespace_access.cpp
  namespace_api.cpp
  object_access.cpp
  object_catalog_api.cpp
  object_table.cpp
  object_transfer_api.cpp
  portal.cpp
  query_builder.cpp
  query_condition.cpp
  query_cursor.cpp
  recovery.cpp
  root_dir.cpp
  server_limits.cpp
  server_log.cpp
  session.cpp
  ticket_api.cpp
  transfer_settings.cpp
  udp_portal.cpp
  vault.cpp
  written_ranges.cpp
)
list(TRANSFORM TEVRAD_SOURCES PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
