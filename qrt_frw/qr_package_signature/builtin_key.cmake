# qr_builtin_key_literal(KEY_FILE OUT_VAR): the C++ string literal of a signify
# public key file, for the keys built into the framework. Anything else stops
# the configuration: a secret key (it would be readable in every framework
# shipped), a file that is no key. The comment is escaped for the literal.
function(qr_builtin_key_literal key_file out_var)
  file(READ "${key_file}" key_text)
  if(NOT key_text MATCHES "^untrusted comment: [^\n]*\n([A-Za-z0-9+/=]+)\n$")
    message(FATAL_ERROR "QR_BUILTIN_TRUSTED_KEYS: ${key_file} is not a signify public key")
  endif()
  # A public key is 42 bytes: 56 characters of base64, "RW" ("Ed") first.
  string(LENGTH "${CMAKE_MATCH_1}" key_length)
  if(NOT key_length EQUAL 56 OR NOT CMAKE_MATCH_1 MATCHES "^RW")
    message(FATAL_ERROR "QR_BUILTIN_TRUSTED_KEYS: ${key_file} is not a signify public key (a secret key?)")
  endif()
  string(REPLACE "\\" "\\\\" key_text "${key_text}")
  string(REPLACE "\"" "\\\"" key_text "${key_text}")
  string(REPLACE "\n" "\\n" key_text "${key_text}")
  set(${out_var} "\"${key_text}\"" PARENT_SCOPE)
endfunction()
