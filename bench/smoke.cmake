# The benchmark's tiniest run: every section once, on a 0.7 MiB document (the smallest whose echo
# and attached signature come back in chunks) and 1 MiB in chunks. Fails
# unless its JSON parses and every figure the tables print is there and positive.
execute_process(
  COMMAND ${BENCH} --host ${HOST} --provider-dir ${PROVIDER_DIR} --sizes 0.7 --runs 1
          --chunked-total 1048576 --piece 262144 --chunked-runs 1 --held-total 1048576 --startup-runs 2
          --codec-bytes 262144 --json ${OUT}
  RESULT_VARIABLE status
  OUTPUT_VARIABLE table
  ERROR_VARIABLE diagnostics)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "zolvane-bench failed (${status}):\n${diagnostics}")
endif()
file(READ ${OUT} results)

function(require_positive json)
  foreach(key IN LISTS ARGN)
    string(JSON value ERROR_VARIABLE missing GET "${json}" ${key})
    if(missing OR NOT value GREATER 0)
      message(FATAL_ERROR "figure ${key} is missing or not positive (${value}) in:\n${json}")
    endif()
  endforeach()
endfunction()

string(JSON rows GET "${results}" single rows)
string(JSON count LENGTH "${rows}")
if(NOT count EQUAL 6)
  message(FATAL_ERROR "expected a row for each of the six requests, got ${count}:\n${rows}")
endif()
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  string(JSON row GET "${rows}" ${i})
  require_positive("${row}" frame_bytes host_wall_s host_cpu_s floor_a_s floor_a_cpu_s floor_b_s wall_over_a cpu_over_a_cpu
                   wall_over_b peak_bytes peak_over_frame)
endforeach()

# The document echoed by "ping" and its attached signature both come back in chunks.
string(JSON replies GET "${results}" single chunked_replies)
string(JSON count LENGTH "${replies}")
if(NOT count EQUAL 2)
  message(FATAL_ERROR "expected two replies fetched in chunks, got ${count}:\n${replies}")
endif()
foreach(i 0 1)
  string(JSON row GET "${replies}" ${i})
  require_positive("${row}" rounds_s move_once_s session_bytes_written written_over_reply)
endforeach()

string(JSON fromFile GET "${results}" single chunk_from_file)
require_positive("${fromFile}" total_chunks from_memory_s from_file_s file_over_memory)

string(JSON chunked GET "${results}" chunked)
require_positive("${chunked}" messages host_wall_s floor_a_s floor_a_cpu_s wall_over_a peak_over_document)
string(JSON held GET "${results}" held)
require_positive("${held}" messages host_wall_s host_cpu_s held_wall_s held_cpu_s held_over_direct_cpu)
string(JSON startup GET "${results}" startup)
require_positive("${startup}" host_s echo_s host_over_echo)
string(JSON codecs GET "${results}" codecs)
foreach(i 0 1)
  string(JSON row GET "${codecs}" ${i})
  require_positive("${row}" host_mib_per_s openssl_mib_per_s)
endforeach()
foreach(heading "| document | request |" "| one \"get-chunk\"" "| chunked \"hash\" |" "| chunked \"sign\" |" "| start-up" "| codec |")
  string(FIND "${table}" "${heading}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the printed table lacks \"${heading}\":\n${table}")
  endif()
endforeach()
