# Each target sees only the folders of the layers it stands on. Its include
# directory in the build tree holds links to those folders (or to single
# headers), so that including a header of a layer above, or of a layer's
# insides it should not know, does not build.
#   zunda_sees(target platform gfx sound/sound.h ...)
function(zunda_sees target)
  set(dir ${CMAKE_BINARY_DIR}/include/${target})
  file(REMOVE_RECURSE ${dir})
  foreach(path ${ARGN})
    get_filename_component(parent ${dir}/${path} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${path} ${dir}/${path} SYMBOLIC)
  endforeach()
  target_include_directories(${target} PRIVATE ${dir})
endfunction()
