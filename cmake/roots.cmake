# The two root certificates the client pins for its services, as build
# settings. A release build passes the operator's digests:
#
#   -DQM_ROOT_A_DIGEST=<64 hex digits> -DQM_ROOT_B_DIGEST=<64 hex digits>
#
# (the SHA-256 of each root's DER certificate, Root A the one in the active
# pin file). Left empty, they are the digests of the machine's development
# roots in QM_DEV_ROOTS_DIR, which scripts/dev-roots makes when they are
# missing; the local development service signs with those roots. Their keys
# stay in that folder, outside the repository and the build tree.
if(QM_FUZZ)
  return()
endif()

set(QM_DEV_ROOTS_DIR "$ENV{HOME}/.local/share/quillmarn-dev-roots" CACHE PATH
    "Folder of the development roots (certificates and keys) of this machine")
set(QM_ROOT_A_DIGEST "" CACHE STRING
    "SHA-256 of Root A's DER certificate, 64 hex digits; empty: the development Root A")
set(QM_ROOT_B_DIGEST "" CACHE STRING
    "SHA-256 of Root B's DER certificate, 64 hex digits; empty: the development Root B")

if(QM_ROOT_A_DIGEST STREQUAL "" OR QM_ROOT_B_DIGEST STREQUAL "")
  execute_process(COMMAND ${CMAKE_SOURCE_DIR}/scripts/dev-roots ${QM_DEV_ROOTS_DIR}
                  RESULT_VARIABLE qm_dev_roots_result OUTPUT_QUIET)
  if(NOT qm_dev_roots_result EQUAL 0)
    message(FATAL_ERROR "cannot make the development roots in ${QM_DEV_ROOTS_DIR}; "
                        "run scripts/dev-roots or pass QM_ROOT_A_DIGEST and QM_ROOT_B_DIGEST")
  endif()
endif()

# Builds <out> from one digest setting: the given digest, or the development
# root's when it is empty.
function(qm_root_digest letter setting out)
  if(setting STREQUAL "")
    set(der "${QM_DEV_ROOTS_DIR}/root-${letter}.der")
    # A root made anew (the folder removed and made again) reconfigures.
    set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${der}")
    file(SHA256 "${der}" digest)
  else()
    set(digest "${setting}")
  endif()
  string(TOLOWER "${digest}" digest)
  if(NOT digest MATCHES "^[0-9a-f]+$")
    message(FATAL_ERROR "the digest of root ${letter} must be 64 hex digits, not '${digest}'")
  endif()
  string(LENGTH "${digest}" length)
  if(NOT length EQUAL 64)
    message(FATAL_ERROR "the digest of root ${letter} must be 64 hex digits, not ${length}")
  endif()
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${digest}")
  string(REGEX REPLACE ",$" "" bytes "${bytes}")
  set(${out} "${bytes}" PARENT_SCOPE)
endfunction()

qm_root_digest(a "${QM_ROOT_A_DIGEST}" QM_ROOT_A_BYTES)
qm_root_digest(b "${QM_ROOT_B_DIGEST}" QM_ROOT_B_BYTES)

set(QM_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")
configure_file("${CMAKE_CURRENT_LIST_DIR}/owner_roots.hpp.in" "${QM_GENERATED_DIR}/qm_net/owner_roots.hpp" @ONLY)
