# Tessellation beside the software renderer; the GPU renderer's private headers.
find_package(fmt REQUIRED)
target_link_libraries(bench_tess PRIVATE gfx fmt::fmt)
target_include_directories(bench_tess PRIVATE ${PROJECT_SOURCE_DIR}/libs/gfx/src)
target_compile_definitions(bench_tess PRIVATE TARN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
