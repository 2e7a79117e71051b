# TN_OWN_NETWORK: the command prefix that gives a test a network namespace of its own, or empty
# where this machine does not allow one (tests on the devservice's fixed port then take turns).
execute_process(COMMAND ${PROJECT_SOURCE_DIR}/tests/own-network.sh true
                RESULT_VARIABLE tn_own_network_result OUTPUT_QUIET ERROR_QUIET)
if(tn_own_network_result EQUAL 0)
  set(TN_OWN_NETWORK ${PROJECT_SOURCE_DIR}/tests/own-network.sh)
else()
  set(TN_OWN_NETWORK "")
  message(STATUS "No network namespaces here: tests on the devservice's port run one at a time")
endif()

