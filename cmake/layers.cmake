# The layers of the engine, lowest first. A library may link, and a source file may include, only
# what ranks at or below its own: the platform stand-ins and the script language, then the
# framework, the devices, the mesh model, the Acts, the World, and the program's wiring on top.
# Inside a layer the order of its folders is kept too where it matters (the framework's core is
# below its readers, its script host below the application; graphics is below 2D drawing).
# Tools, tests, benchmarks and fuzz targets stand outside the layers and may use any of them.
#
# orv_layer_rank(NAME OUT): NAME is a library ("device_graphics") or an engine folder
# ("device/graphics"); OUT is its rank, or empty when NAME is no part of the engine's layers.
function(orv_layer_rank name out)
  string(REPLACE "/" "_" n "${name}")
  set(ranks
    framework_core 10 framework_io 11 framework_tools 11 framework_property 12 framework_script 12
    framework_app 13
    device_graphics 20)
  list(FIND ranks "${n}" at)
  if(at GREATER -1)
    math(EXPR at "${at} + 1")
    list(GET ranks ${at} rank)
  elseif(n MATCHES "^(platform|squirrel)(_|$)")
    set(rank 0)
  elseif(n MATCHES "^framework_")
    set(rank 13)
  elseif(n MATCHES "^device_")
    set(rank 21)
  elseif(n MATCHES "^model_")
    set(rank 30)
  elseif(n MATCHES "^act_")
    set(rank 40)
  elseif(n MATCHES "^world_")
    set(rank 41)
  elseif(n MATCHES "^app(_|$)")
    set(rank 50)
  else()
    set(rank "")
  endif()
  set(${out} "${rank}" PARENT_SCOPE)
endfunction()

# Writes FILE with one "library dependency" line for every engine library and every engine
# library it links (directly or through its link interface). Called once the whole tree is added.
function(orv_write_layer_links file)
  set(lines "")
  set(dirs "${PROJECT_SOURCE_DIR}")
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(children DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${children})
    get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(NOT type STREQUAL "STATIC_LIBRARY")
        continue()
      endif()
      orv_layer_rank(${target} rank)
      if(rank STREQUAL "")
        continue()
      endif()
      get_target_property(direct ${target} LINK_LIBRARIES)
      get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
      set(deps "")
      foreach(item IN LISTS direct interface)
        # Generator expressions such as $<LINK_ONLY:x> name their library inside.
        string(REGEX MATCHALL "[A-Za-z0-9_]+" words "${item}")
        foreach(word IN LISTS words)
          if(TARGET ${word})
            list(APPEND deps ${word})
          endif()
        endforeach()
      endforeach()
      list(REMOVE_DUPLICATES deps)
      foreach(dep IN LISTS deps)
        string(APPEND lines "${target} ${dep}\n")
      endforeach()
    endforeach()
  endwhile()
  file(WRITE "${file}" "${lines}")
endfunction()
