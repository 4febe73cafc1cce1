# The application's frame: its views, the UI runtime and both drawings, with
# the counting allocator in place of the global operator new.
find_package(fmt REQUIRED)
target_link_libraries(bench_app PRIVATE tarnview_app ui_components_alloc fmt::fmt)
