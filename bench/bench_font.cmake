target_link_libraries(bench_font PRIVATE gfx)
