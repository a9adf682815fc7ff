# The data the library carries, embedded at build time: each binary under
# servicemode/data/ becomes a generated source of the protocol part (krx_protocol_obj) whose array definition is
# checked against the length the library declares for it (servicemode/data.h).
set(KRX_DATA_GENERATED ${PROJECT_BINARY_DIR}/generated/servicemode)

function(krx_embed_data bin definition size)
  set(in ${PROJECT_SOURCE_DIR}/servicemode/data/${bin})
  get_filename_component(stem ${bin} NAME_WE)
  set(out ${KRX_DATA_GENERATED}/${stem}.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DIN=${in} -DOUT=${out} -DDEFINITION=${definition}
            -DSIZE=${size} -P ${PROJECT_SOURCE_DIR}/servicemode/embed.cmake
    DEPENDS ${in} ${PROJECT_SOURCE_DIR}/servicemode/embed.cmake
    COMMENT "Embedding servicemode/data/${bin}"
    VERBATIM)
  target_sources(krx_protocol_obj PRIVATE ${out})
endfunction()

krx_embed_data(boot_block.bin "std::uint8_t krx::servicemode::gBootBlock[]"
               krx::servicemode::kBootBlockSize)
krx_embed_data(dsp_vp0.bin "const std::uint8_t DSP_VP0_Prog[]"
               krx::servicemode::kDspVp0Size)
krx_embed_data(dsp_funktest.bin "const std::uint8_t DSP_Funktest_Prog[]"
               krx::servicemode::kDspFunktestSize)
