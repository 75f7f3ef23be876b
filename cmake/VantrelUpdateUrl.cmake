# The version document decides whether the program may run and the installer is started, so both come
# over https (Qt Network checks the certificate). Plain http is allowed only for a server on this
# machine: the tests' local server. Included by the build; `cmake -DURL=... -P` checks one URL (tests).

function(vantrel_check_update_url url)
  if(url MATCHES "^http://(127\\.0\\.0\\.1|localhost|\\[::1\\])(:[0-9]+)?(/.*)?$")
    return()
  endif()
  if(NOT url MATCHES "^https://[^/:]")
    message(FATAL_ERROR "VANTREL_UPDATE_URL must be an https URL (plain http only for 127.0.0.1, "
                        "localhost or [::1]): \"${url}\"")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED URL)
  cmake_minimum_required(VERSION 3.25)
  vantrel_check_update_url("${URL}")
endif()
