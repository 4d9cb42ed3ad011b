# Scenario names come from the scripts that run them: each prints its own
# (SCRIPT --list, the labels of its "case $name in" block), and a test is
# made of every one, so that no scenario written into a script goes unrun.
# A script's change configures the tree again.

# OUT: the scenarios of SCRIPT.
function(e2e_scenarios script out)
  execute_process(COMMAND bash ${script} --list
    OUTPUT_VARIABLE names RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(failed OR names STREQUAL "")
    message(FATAL_ERROR "${script} --list gave no scenario names")
  endif()
  string(REPLACE "\n" ";" names "${names}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${script} ${CMAKE_SOURCE_DIR}/tests/e2e/lib.sh)
  set(${out} ${names} PARENT_SCOPE)
endfunction()

# A chosen few of SCRIPT's scenarios (run again another way, or on another
# machine): each must be one of its names.
function(e2e_require_scenarios script)
  e2e_scenarios(${script} names)
  foreach(name ${ARGN})
    if(NOT name IN_LIST names)
      message(FATAL_ERROR "${script} has no scenario ${name}")
    endif()
  endforeach()
endfunction()
