#include "convert/job.h"

#include "audio/adx_reader.h"
#include "film/film_file.h"

namespace kestrel {

Job choose_job(ByteSource& input, int32_t magic) {
  if (magic == kFormMagic) return Job::XaAiffToWave;
  if (adx_file(input, magic)) return Job::AdxToWave;
  return Job::MovieToAvi;
}

}  // namespace kestrel
