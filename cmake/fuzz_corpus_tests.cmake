# pk_add_fuzz_corpus_tests(<target> <corpus folder> <artifacts folder> <runs>
#                          LABEL <label> TIMEOUT <seconds> [ENVIRONMENT <env>])
# The two CTests of a libFuzzer target, for both fuzzing trees (fuzz/ and
# the native sanitizer tree): <target>.corpus runs every seed of the corpus
# once (-runs=0), <target>.fixed_runs mutates <runs> inputs from the seeds
# with a fixed seed, writing no input back. A crash, leak or time-out input
# goes to the artifacts folder. A target without seeds stops the configure.
function(pk_add_fuzz_corpus_tests name corpus artifacts runs)
  cmake_parse_arguments(ARG "" "LABEL;TIMEOUT" "ENVIRONMENT" ${ARGN})
  file(GLOB seeds CONFIGURE_DEPENDS ${corpus}/*)
  if(NOT seeds)
    message(FATAL_ERROR "${name}: no seed corpus in ${corpus}")
  endif()
  list(JOIN seeds "," seed_list)
  file(MAKE_DIRECTORY ${artifacts})
  add_test(NAME ${name}.corpus COMMAND ${name} -runs=0 -artifact_prefix=${artifacts}/ ${corpus})
  add_test(NAME ${name}.fixed_runs
           COMMAND ${name} -seed=1 -runs=${runs} -max_len=4096 -artifact_prefix=${artifacts}/
                   -seed_inputs=${seed_list})
  set_tests_properties(${name}.corpus ${name}.fixed_runs
                       PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT})
  if(ARG_ENVIRONMENT)
    set_tests_properties(${name}.corpus ${name}.fixed_runs
                         PROPERTIES ENVIRONMENT "${ARG_ENVIRONMENT}")
  endif()
endfunction()
