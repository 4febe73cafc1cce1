find_package(nlohmann_json REQUIRED)
find_package(fmt REQUIRED)
target_link_libraries(bench_decode PRIVATE tarnview_client nlohmann_json::nlohmann_json fmt::fmt)
