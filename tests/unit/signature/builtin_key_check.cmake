# The configure-time check of keys built into the framework.
#   cmake -DCASE=public|secret -DSOURCE=REPO -DWORK=FOLDER -P builtin_key_check.cmake
# public: a key whose comment has quotes and a backslash becomes a literal of
# exactly its bytes; secret: a secret key stops the configuration.
include(${SOURCE}/qrt_frw/qr_package_signature/builtin_key.cmake)
if(CASE STREQUAL "public")
  file(WRITE ${WORK}/builtin.pub [=[untrusted comment: a "quoted" C:\new comment public key
RWQGxg4hDvo7KdDRZr372zck9QYkeVCOXA23SXSFTALelSQ3f9y8f5/7
]=])
  qr_builtin_key_literal(${WORK}/builtin.pub literal)
  set(want [=["untrusted comment: a \"quoted\" C:\\new comment public key\nRWQGxg4hDvo7KdDRZr372zck9QYkeVCOXA23SXSFTALelSQ3f9y8f5/7\n"]=])
  if(NOT literal STREQUAL want)
    message(FATAL_ERROR "literal ${literal}, expected ${want}")
  endif()
elseif(CASE STREQUAL "secret")
  file(WRITE ${WORK}/builtin.sec [=[untrusted comment: a secret key
RWRCSwAAAACbB0wFBObsmuML8OeUzHv21RRcpBxkYCEGxg4hDvo7KftBKvInNwHdaYmTFKtANRKUK2BWa/Sj2PR00KkoCGTo0NFmvfvbNyT1BiR5UI5cDbdJdIVMAt6VJDd/3Lx/n/s=
]=])
  qr_builtin_key_literal(${WORK}/builtin.sec literal)
  message(FATAL_ERROR "the secret key was taken: ${literal}")
endif()
