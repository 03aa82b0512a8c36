/*
 * Picks the sound-only job for FORM inputs, else the movie job.
 */
#include "app/job.h"

#include "film/film_file.h"

namespace kestrel {

Job choose_job(int32_t magic) { return magic == kFormMagic ? Job::XaAiffToWave : Job::MovieToAvi; }

}  // namespace kestrel
