# Third-party libraries are linked statically; the framework program links
# glibc statically too, so a package needs nothing from the target server.
find_package(PkgConfig REQUIRED)

function(qr_static_library target libname)
  find_library(${target}_PATH NAMES lib${libname}.a REQUIRED)
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES IMPORTED_LOCATION ${${target}_PATH})
endfunction()

qr_static_library(qr_ext_zstd zstd)
qr_static_library(qr_ext_bz2 bz2)
qr_static_library(qr_ext_z z)
qr_static_library(qr_ext_lzma lzma)
qr_static_library(qr_ext_nettle nettle)
qr_static_library(qr_ext_hogweed hogweed)
qr_static_library(qr_ext_gmp gmp)
qr_static_library(qr_ext_uuid uuid)
qr_static_library(qr_ext_archive archive)
qr_static_library(qr_ext_xml2 xml2)
# Whole-buffer deflate and CRC-32 with the machine's vector instructions: small
# members are decoded and every member checked several times faster than by zlib.
qr_static_library(qr_ext_deflate deflate)

find_path(QR_XML2_INCLUDE libxml/xmlreader.h PATH_SUFFIXES libxml2 REQUIRED)
find_path(QR_ARCHIVE_INCLUDE archive.h REQUIRED)

# Debian's libxml2.a calls ICU converters for encodings it does not know
# itself. The packages only ever read UTF-8 and UTF-16, which libxml2 handles
# natively, so a small stub that always refuses stands in for ICU.
add_library(qr_icu_stub STATIC ${CMAKE_CURRENT_LIST_DIR}/icu_stub.c)
target_compile_options(qr_icu_stub PRIVATE -fno-sanitize=all)

# Stand-ins that keep loadable parts of glibc out of the program: libxml2's
# network clients (they need NSS) and iconv (it loads gconv modules). They
# must be object files, which come first on the link line: a stand-in in an
# archive after libxml2.a would come too late, the member it replaces being
# pulled while libxml2.a is searched. See the files for why each is safe.
add_library(qr_runtime_stubs OBJECT ${CMAKE_CURRENT_LIST_DIR}/xml2_nonet_stub.c ${CMAKE_CURRENT_LIST_DIR}/iconv_stub.c)
target_include_directories(qr_runtime_stubs PRIVATE ${QR_XML2_INCLUDE})
target_compile_options(qr_runtime_stubs PRIVATE -fno-sanitize=all)

# Each archive names what it needs itself, so every link line orders them right.
target_link_libraries(qr_ext_xml2 INTERFACE $<TARGET_OBJECTS:qr_runtime_stubs> qr_icu_stub qr_ext_lzma qr_ext_z m)
target_link_libraries(qr_ext_archive INTERFACE qr_ext_xml2 qr_ext_nettle qr_ext_zstd qr_ext_bz2 qr_ext_lzma qr_ext_z)

add_library(qr::xml2 INTERFACE IMPORTED GLOBAL)
target_include_directories(qr::xml2 INTERFACE ${QR_XML2_INCLUDE})
target_link_libraries(qr::xml2 INTERFACE qr_ext_xml2 qr_icu_stub qr_ext_lzma qr_ext_z m)

add_library(qr::archive INTERFACE IMPORTED GLOBAL)
target_include_directories(qr::archive INTERFACE ${QR_ARCHIVE_INCLUDE})
target_link_libraries(qr::archive INTERFACE qr_ext_archive qr::xml2 qr_ext_nettle qr_ext_zstd qr_ext_bz2 qr_ext_lzma qr_ext_z)

# Ed25519 and SHA-512 for package signatures: hogweed needs nettle and GMP after it.
add_library(qr::hogweed INTERFACE IMPORTED GLOBAL)
target_link_libraries(qr::hogweed INTERFACE qr_ext_hogweed qr_ext_nettle qr_ext_gmp)

add_library(qr::deflate INTERFACE IMPORTED GLOBAL)
target_link_libraries(qr::deflate INTERFACE qr_ext_deflate)

add_library(qr::uuid INTERFACE IMPORTED GLOBAL)
target_link_libraries(qr::uuid INTERFACE qr_ext_uuid)

find_package(Threads REQUIRED)
