# The software renderer beside cairo drawing the same primitives.
find_package(PkgConfig REQUIRED)
find_package(Freetype REQUIRED)
find_package(fmt REQUIRED)
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)
target_link_libraries(bench_swwin PRIVATE gfx fmt::fmt Freetype::Freetype PkgConfig::CAIRO)
target_compile_definitions(bench_swwin PRIVATE TARN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
