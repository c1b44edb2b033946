# Fuzz targets of the parsers of script texts; corpora in boxhost/corpus/<name>/.
kx_fuzz_target(fuzz_url_parse SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_url_parse.cpp LIBS boxhost_core)
kx_fuzz_target(fuzz_simple_mail SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_simple_mail.cpp LIBS boxhost_core)
kx_fuzz_target(fuzz_tmp_tree SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_tmp_tree.cpp LIBS boxhost_core)
