# The folders of src/ depend one way only. Each folder has a level; a file may include headers of its
# own folder and of folders of a lower level, and of the few sideways neighbours named below. Any other
# include is a back-include, which would tie two libraries into a circle: the configuration stops and
# names it.
set(VANTREL_MODULE_LEVELS
  platform=0 source=1 reader=2 scan=2 ntfs=3 carve=3 tools=3 fat32=4 deep=5 recovery=6 driver=7
  update=8 cli=9 ui=9)
# The FAT32 engine grades conditions with the NTFS engine's texts and scores.
set(VANTREL_MODULE_SIDEWAYS fat32:ntfs)

function(vantrel_check_module_order src_dir)
  foreach(entry IN LISTS VANTREL_MODULE_LEVELS)
    string(REPLACE "=" ";" pair ${entry})
    list(GET pair 0 module)
    list(GET pair 1 level)
    set(level_${module} ${level})
  endforeach()
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${src_dir}/*.h ${src_dir}/*.cpp)
  set(violations "")
  foreach(file IN LISTS files)
    file(RELATIVE_PATH relative ${src_dir} ${file})
    string(REGEX MATCH "^[a-z0-9_]+" module "${relative}")
    if(NOT DEFINED level_${module})
      continue()
    endif()
    file(STRINGS ${file} includes REGEX "^#include \"[a-z0-9_]+/")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^#include \"([a-z0-9_]+)/.*" "\\1" used "${line}")
      if(used STREQUAL module OR NOT DEFINED level_${used} OR "${module}:${used}" IN_LIST VANTREL_MODULE_SIDEWAYS)
        continue()
      endif()
      if(NOT level_${used} LESS level_${module})
        list(APPEND violations "  src/${relative} includes ${used}/ (${line})")
      endif()
    endforeach()
  endforeach()
  if(violations)
    list(JOIN violations "\n" text)
    message(FATAL_ERROR "Includes against the order of the folders (cmake/VantrelModuleOrder.cmake):\n${text}")
  endif()
endfunction()
