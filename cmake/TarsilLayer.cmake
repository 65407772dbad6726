# One static library per layer. A layer's headers are reached only through an include root of
# its own, which holds a single link named after the layer ("device" -> src/device). A target
# therefore sees the headers of the layers it links and no others: including a header of a
# layer above fails to compile instead of building a hidden cycle.
#
#   tarsil_layer(<target> <include-name> <source-dir>
#                [LINK <targets...>] [SOURCES <extra files...>] [INCLUDES <extra dirs...>])
function(tarsil_layer target include_name source_dir)
  cmake_parse_arguments(LAYER "" "" "LINK;SOURCES;INCLUDES" ${ARGN})
  file(GLOB_RECURSE layer_sources CONFIGURE_DEPENDS ${source_dir}/*.cpp ${source_dir}/*.h)
  add_library(${target} STATIC ${layer_sources} ${LAYER_SOURCES})
  set(include_root ${PROJECT_BINARY_DIR}/layers/${target})
  if(NOT EXISTS ${include_root}/${include_name})
    file(MAKE_DIRECTORY ${include_root})
    file(CREATE_LINK ${source_dir} ${include_root}/${include_name} SYMBOLIC)
  endif()
  target_include_directories(${target} PUBLIC ${include_root} ${LAYER_INCLUDES})
  target_link_libraries(${target} PUBLIC ${LAYER_LINK})
  if(TARSIL_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
