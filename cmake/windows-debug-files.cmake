# krx_split_debug_info(TARGET FILE): after TARGET links, its binary FILE in the
# programs' folder is stripped and its debug information kept in FILE.debug beside
# it, which a .gnu_debuglink names. A POST_BUILD step must be added in the folder
# that made the target, so each folder calls this for its own shipped binaries.
function(krx_split_debug_info target file)
  set(binary ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${file})
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug ${binary} ${binary}.debug
    COMMAND ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=${binary}.debug ${binary}
    BYPRODUCTS ${binary}.debug
    COMMENT "Debug information of ${file} into ${file}.debug" VERBATIM)
endfunction()
