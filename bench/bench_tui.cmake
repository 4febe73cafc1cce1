# The terminal writer against ncurses on a pseudo-terminal (benchmark only).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
pkg_check_modules(NCURSESW REQUIRED IMPORTED_TARGET ncursesw)
target_link_libraries(bench_tui PRIVATE gfx fmt::fmt PkgConfig::NCURSESW Threads::Threads)
