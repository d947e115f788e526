# Copies one sign-in or world configuration into an installed game's
# resources folder, run by scripts/install as
#
#   cmake -DSOURCE=<file> -DFOLDER=<game>/share/quillmarn -DNAME=signin -P install_config.cmake
#
# It becomes FOLDER/NAME.json, and the two pin files it names are copied
# beside it as NAME-active-root.pem and NAME-backup-root.pem, which the copy
# names by those relative names: the game reads a relative pin path against
# the configuration's own folder, so the installed game needs nothing
# outside itself. Both forms of the record are read, the object and the
# five-value array.
cmake_minimum_required(VERSION 3.25)

foreach(variable IN ITEMS SOURCE FOLDER NAME)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "install_config.cmake needs -D${variable}=...")
  endif()
endforeach()

if(NOT EXISTS "${SOURCE}" OR IS_DIRECTORY "${SOURCE}")
  message(FATAL_ERROR "${SOURCE}: no such configuration file")
endif()
file(SIZE "${SOURCE}" size)
if(size GREATER 1048576)
  message(FATAL_ERROR "${SOURCE}: larger than any sign-in configuration")
endif()
file(READ "${SOURCE}" json)
string(JSON kind ERROR_VARIABLE error TYPE "${json}")
if(error OR NOT (kind STREQUAL "OBJECT" OR kind STREQUAL "ARRAY"))
  message(FATAL_ERROR "${SOURCE}: not a sign-in configuration")
endif()
if(kind STREQUAL "OBJECT")
  set(key_active active_root)
  set(key_backup backup_root)
else()
  set(key_active 2)
  set(key_backup 3)
endif()

get_filename_component(base "${SOURCE}" DIRECTORY)
if(base STREQUAL "")
  set(base ".")
endif()
foreach(role IN ITEMS active backup)
  string(JSON pin ERROR_VARIABLE error GET "${json}" ${key_${role}})
  if(error)
    message(FATAL_ERROR "${SOURCE}: no ${role} pin file (${error})")
  endif()
  if(NOT IS_ABSOLUTE "${pin}")
    set(pin "${base}/${pin}")
  endif()
  if(NOT EXISTS "${pin}" OR IS_DIRECTORY "${pin}")
    message(FATAL_ERROR "${SOURCE}: its ${role} pin file ${pin} is missing")
  endif()
  set(copy "${NAME}-${role}-root.pem")
  file(COPY_FILE "${pin}" "${FOLDER}/${copy}" RESULT copied)
  if(NOT copied EQUAL 0)
    message(FATAL_ERROR "cannot copy ${pin} to ${FOLDER}: ${copied}")
  endif()
  string(JSON json SET "${json}" ${key_${role}} "\"${copy}\"")
endforeach()
file(WRITE "${FOLDER}/${NAME}.json" "${json}\n")
