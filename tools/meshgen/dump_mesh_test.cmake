# Generates the demo model data, then dumps the prop as a plain file and from a package.
file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${MESHGEN} ${WORK}/src RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "meshgen failed: ${rc}")
endif()

set(expected
  "mesh data/model/demo_prop.msh, version 17"
  "LOD distances: level 0 .0, 3000\\), level 1 .3000, 8000\\), level 2 .8000, 20000\\)"
  "bounding sphere: centre \\(0, 0, 1.20711\\), radius 1.20711"
  "LOD mask maximum: 2"
  "CLSID_MESH_NULL \"body\" id 1 flags 0x0 at \\(0, 0, 1\\) lodLevel 0"
  "indices 6 \\(buffer 12 bytes\\), 16-bit; vertices 4 \\(buffer 48 bytes\\); triangles 2"
  "layer 0: normals 4 \\(buffer 48 bytes\\), texture coordinates 4 \\(buffer 32 bytes\\), colours 4 \\(buffer 16 bytes\\)"
  "skin 0: weights 4 \\(buffer 64 bytes\\), bones 1: \"body\""
  "\"data/model/demo_prop\": collisionAttr 0, collisionMaterial 0, opacity 1"
  "diffuse texture \"demo\""
  "\"floor\": 2 triangles \\(Bullet array built\\), attributes: 1 x1 2 x1")

function(check_dump what output)
  foreach(line IN LISTS expected)
    if(NOT output MATCHES "${line}")
      message(FATAL_ERROR "${what}: no line matching '${line}' in:\n${output}")
    endif()
  endforeach()
endfunction()

execute_process(COMMAND ${DUMP} mesh data/model/demo_prop.msh WORKING_DIRECTORY ${WORK}/src
  OUTPUT_VARIABLE plain RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "dump of the plain file failed: ${rc}\n${plain}")
endif()
check_dump("plain file" "${plain}")

execute_process(COMMAND ${PKGTOOL} pack ${WORK}/src ${WORK}/models.dat RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pack failed: ${rc}")
endif()
execute_process(COMMAND ${DUMP} mesh --package ${WORK}/models.dat data/model/demo_prop.msh WORKING_DIRECTORY ${WORK}
  OUTPUT_VARIABLE packed RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "dump from the package failed: ${rc}\n${packed}")
endif()
check_dump("package" "${packed}")

execute_process(COMMAND ${DUMP} mesh ${WORK}/none.msh OUTPUT_QUIET ERROR_QUIET RESULT_VARIABLE rc)
if(rc EQUAL 0)
  message(FATAL_ERROR "dump of a missing file succeeded")
endif()
