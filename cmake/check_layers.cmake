# The layering check (run by CTest): no engine source includes a header of a layer above its own,
# and no engine library links a library above it (see layers.cmake for the order).
#   cmake -DSOURCE_DIR=<tree> -DLINKS=<file written by orv_write_layer_links> -P check_layers.cmake
# LINKS may be left out to check the includes only. Every breach is listed; any breach fails.
include(${CMAKE_CURRENT_LIST_DIR}/layers.cmake)

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "check_layers: SOURCE_DIR is not set")
endif()

# The engine folder a path inside the tree belongs to: "device/graphics" or "app", or empty.
function(engine_folder path out)
  set(folder "")
  if(path MATCHES "^(framework|device|model|world|act|platform)/([A-Za-z0-9_]+)/")
    set(folder "${CMAKE_MATCH_1}/${CMAKE_MATCH_2}")
  elseif(path MATCHES "^(app|squirrel)/")
    set(folder "${CMAKE_MATCH_1}")
  endif()
  set(${out} "${folder}" PARENT_SCOPE)
endfunction()

set(breaches 0)

file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}"
  "${SOURCE_DIR}/framework/*.h" "${SOURCE_DIR}/framework/*.cpp"
  "${SOURCE_DIR}/device/*.h" "${SOURCE_DIR}/device/*.cpp"
  "${SOURCE_DIR}/model/*.h" "${SOURCE_DIR}/model/*.cpp"
  "${SOURCE_DIR}/act/*.h" "${SOURCE_DIR}/act/*.cpp"
  "${SOURCE_DIR}/world/*.h" "${SOURCE_DIR}/world/*.cpp"
  "${SOURCE_DIR}/app/*.h" "${SOURCE_DIR}/app/*.cpp"
  "${SOURCE_DIR}/platform/*.h" "${SOURCE_DIR}/platform/*.cpp"
  "${SOURCE_DIR}/squirrel/*.h" "${SOURCE_DIR}/squirrel/*.cpp")
list(SORT sources)
foreach(source IN LISTS sources)
  engine_folder("${source}" folder)
  orv_layer_rank("${folder}" rank)
  if(rank STREQUAL "")
    continue()
  endif()
  file(STRINGS "${SOURCE_DIR}/${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS includes)
    if(NOT line MATCHES "\"([^\"]+)\"")
      continue()
    endif()
    set(header "${CMAKE_MATCH_1}")
    engine_folder("${header}" included)
    if(included STREQUAL "" OR included STREQUAL folder)
      continue()
    endif()
    orv_layer_rank("${included}" includedRank)
    if(NOT includedRank STREQUAL "" AND includedRank GREATER rank)
      message(STATUS "layering: ${source} includes ${header}, which lies above ${folder}")
      math(EXPR breaches "${breaches} + 1")
    endif()
  endforeach()
endforeach()

if(LINKS)
  file(STRINGS "${LINKS}" links)
  foreach(link IN LISTS links)
    string(REPLACE " " ";" pair "${link}")
    list(GET pair 0 library)
    list(GET pair 1 dependency)
    orv_layer_rank(${library} rank)
    orv_layer_rank(${dependency} dependencyRank)
    if(NOT dependencyRank STREQUAL "" AND dependencyRank GREATER rank)
      message(STATUS "layering: library ${library} links ${dependency}, which lies above it")
      math(EXPR breaches "${breaches} + 1")
    endif()
  endforeach()
endif()

if(breaches GREATER 0)
  message(FATAL_ERROR "layering: ${breaches} breach(es) of the layer order")
endif()
list(LENGTH sources count)
message(STATUS "layering: ${count} sources and their libraries keep the layer order")
