# The filler against FreeType's rasterizer and cairo's fill.
find_package(PkgConfig REQUIRED)
find_package(Freetype REQUIRED)
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)
target_link_libraries(bench_raster PRIVATE gfx Freetype::Freetype PkgConfig::CAIRO)
target_compile_definitions(bench_raster PRIVATE TARN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
