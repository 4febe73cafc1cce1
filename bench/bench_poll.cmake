find_package(OpenSSL REQUIRED)
target_link_libraries(bench_poll PRIVATE tarnview_client OpenSSL::SSL OpenSSL::Crypto)
# The request core itself, with its benchmark-only certificate field.
target_include_directories(bench_poll PRIVATE ${PROJECT_SOURCE_DIR}/apps/tarnview/src)
