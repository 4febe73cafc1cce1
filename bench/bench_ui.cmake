# The UI framework from element tree to scene.
target_link_libraries(bench_ui PRIVATE ui)
