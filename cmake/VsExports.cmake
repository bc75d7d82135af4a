# vs_export_only(target script): the shared library `target` exports what the version script
# `script` lists under `global:` and nothing else (`local: *`). Hidden visibility alone would
# still export the standard library's template instances that the library's code instantiates.
# Tests that need a library's insides link its objects instead of the shared library.
function(vs_export_only target script)
  get_filename_component(script ${script} ABSOLUTE)
  target_link_options(${target} PRIVATE "LINKER:--version-script=${script}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${script})
endfunction()
