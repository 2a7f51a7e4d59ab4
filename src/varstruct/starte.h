// Starting covariance matrix of the traits, from the data: for each pair
// of traits the records where both values are present.  The structure
// creation scales it into the starting values of trait structures and of
// section variances.
#pragma once
#include <cstdint>
#include <span>

namespace ostrel {

// Fills the trait covariance matrix of `trait_count` traits (t) over
// `record_count` records (n).
//
//   values      the data values, addressed by position: values[p] ([0] unused);
//   index       1-based: index[(k - 1) t + i] is the position in `values`
//               of trait i's value in record k (n t entries);
//   covariance  1-based, at least nt + 1 entries: [1..nt] receives the
//               packed lower triangle (packed_index(i, j)), [nt + 1] the
//               sentinel kTraitCovarianceSentinel;
//   element_count  nt, which must be t(t + 1)/2;
//   diagonal_fraction h  (used when in [0.5, 1], else 0.9) scales the
//               variances, covariance_fraction c (used when in [0.1, h],
//               else 0.9 h) the covariances;
//   distribution  the response's distribution code (9 multinomial: no
//               conditional-variance warnings);
//   missing     the value that marks a missing datum (compared exactly).
//
// Each element is the fraction times the covariance of the complete pairs
// with divisor m (the pair count), 0 when there is no pair.  A variance of
// 1e-5 or less is reported and its element set to 1e-5; a trait without
// data or with data in fewer than 1% of the records is reported; traits
// whose variance conditional on the later traits is 1e-5 or less are
// reported.  Report lines go to the report channel.  A wrong element count
// or spans too short for the counts are faults of the caller: the fatal
// stop with the text "starte arg".  Reads and writes no global block.
void starte(std::span<const double> values, std::span<const int64_t> index, std::span<double> covariance,
            int32_t element_count, int32_t trait_count, int64_t record_count, double diagonal_fraction,
            double covariance_fraction, int32_t distribution, double missing);

}  // namespace ostrel
