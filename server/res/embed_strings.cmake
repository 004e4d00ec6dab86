# Writes OUTPUT: one byte array per language file FOLDER/<language>.txt, as
#   extern const unsigned char kStrings_<language>[]; extern const unsigned kStrings_<language>_size;
# Bytes rather than string literals, so that no text needs escaping.
string(REPLACE "," ";" LANGUAGES "${LANGUAGES}")
set(body "// Generated from the string table files; do not edit.\nnamespace server_res {\n")
foreach(language ${LANGUAGES})
  file(READ ${FOLDER}/${language}.txt hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){24})" "\\1\n" bytes "${bytes}")
  string(APPEND body "extern const unsigned char kStrings_${language}[] = {\n${bytes}0};\n")
  string(APPEND body "extern const unsigned kStrings_${language}_size = ${size};\n")
endforeach()
string(APPEND body "}  // namespace server_res\n")
file(WRITE ${OUTPUT}.tmp "${body}")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
