/*
 * These constants hold SVG path data, which the pages hand to icon() together with a theme colour.
 * They are views of string literals, so they stay valid for the whole run and can be passed around
 * without copying. Capital letters are absolute coordinates and small ones relative steps, and
 * each M starts a new stroke, which is how one string draws several separate shapes.
 */
#pragma once
// The icons of the pages, as SVG path data on a 24-unit grid.
#include <string_view>

namespace views::icons {
constexpr std::string_view FOLDER = "M22 19a2 2 0 01-2 2H4a2 2 0 01-2-2V5a2 2 0 012-2h5l2 3h9a2 2 0 012 2z";
constexpr std::string_view FILE = "M13 2H6a2 2 0 00-2 2v16a2 2 0 002 2h12a2 2 0 002-2V9zM13 2v7h7";
constexpr std::string_view NEW_FOLDER =
    "M22 19a2 2 0 01-2 2H4a2 2 0 01-2-2V5a2 2 0 012-2h5l2 3h9a2 2 0 012 2zM12 11v6M9 14h6";
constexpr std::string_view SCISSORS =
    "M6 9a3 3 0 100-6 3 3 0 000 6zM6 21a3 3 0 100-6 3 3 0 000 6zM20 4L8.12 15.88M14.47 14.48L20 20M8.12 8.12L12 12";
constexpr std::string_view PIN = "M21 10c0 7-9 13-9 13s-9-6-9-13a9 9 0 0118 0zM12 13a3 3 0 100-6 3 3 0 000 6z";
constexpr std::string_view WARNING =
    "M10.29 3.86L1.82 18a2 2 0 001.71 3h16.94a2 2 0 001.71-3L13.71 3.86a2 2 0 00-3.42 0zM12 9v4M12 17h.01";
constexpr std::string_view UPLOAD = "M21 15v4a2 2 0 01-2 2H5a2 2 0 01-2-2v-4M17 8l-5-5-5 5M12 3v12";
constexpr std::string_view CHECK = "M22 11.08V12a10 10 0 11-5.93-9.14M22 4L12 14.01l-3-3";
constexpr std::string_view BUSY = "M23 4v6h-6M20.49 15a9 9 0 11-2.12-9.36L23 10";
// Adjacent literals are joined with nothing between them, so the space ending the first one
// matters: it keeps the arc's end point as 2 and 0. Without it the two would merge into 20 and
// bend the outline.
constexpr std::string_view PACKAGE =
    "M16.5 9.4L7.5 4.21M21 16V8a2 2 0 00-1-1.73l-7-4a2 2 0 00-2 0l-7 4A2 2 0 002 8v8a2 2 0 001 1.73l7 4a2 2 0 002 "
    "0l7-4A2 2 0 0021 16zM3.27 6.96L12 12.01l8.73-5.05M12 22.08V12";
constexpr std::string_view CLOUD_OFF =
    "M22.61 16.95A5 5 0 0018 10h-1.26a8 8 0 00-7.05-6M5 5a8 8 0 004 15h9a5 5 0 001.7-.3M1 1l22 22";
constexpr std::string_view DOWNLOAD = "M21 15v4a2 2 0 01-2 2H5a2 2 0 01-2-2v-4M7 10l5 5 5-5M12 15V3";
constexpr std::string_view EDIT = "M17 3a2.828 2.828 0 114 4L7.5 20.5 2 22l1.5-5.5L17 3z";
constexpr std::string_view TRASH = "M3 6h18M19 6v14a2 2 0 01-2 2H7a2 2 0 01-2-2V6m3 0V4a2 2 0 012-2h4a2 2 0 012 2v2";
constexpr std::string_view CROSS_CIRCLE = "M12 2A10 10 0 1012 22 10 10 0 0012 2zM15 9l-6 6M9 9l6 6";
constexpr std::string_view INFO = "M12 2A10 10 0 1012 22 10 10 0 0012 2zM12 16v-4M12 8h.01";
}  // namespace views::icons
