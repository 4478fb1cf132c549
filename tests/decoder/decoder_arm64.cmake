# The decoder built for 64-bit ARM (portable and NEON forms) against this
# machine's output, under qemu-user; skipped without the cross tools.
if(TARGET qmtarvo-mp3dec AND NOT TARVO_FLAVOUR STREQUAL "thread")
  add_test(NAME decoder_arm64_check
           COMMAND ${CMAKE_CURRENT_LIST_DIR}/decoder_arm64_check.sh ${CMAKE_SOURCE_DIR}
                   $<TARGET_FILE:qmtarvo-mp3dec> ${TARVO_SHARED_DIR})
  set_tests_properties(decoder_arm64_check PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300 LABELS decoder)
endif()
