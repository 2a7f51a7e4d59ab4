# Expected figures of tests/e2e/design_e2e_test.cpp, computed with base R
# alone (no package), independently of the program.
#
# Run in the repository root:
#   Rscript tests/data/design_e2e.R
# It writes
#   tests/data/sleepstudy_na.csv          sleepstudy with missing values
#   tests/data/design_e2e/<job>_design.csv the full indicator design of each job
#   tests/data/design_e2e/<job>_summary.csv the data summary of each job
#
# The design: a column of ones for mu, each covariate as it is, and for
# each factor every column of model.matrix(~ 0 + f) (one indicator column
# per level, no level dropped).  One row per analysis record: records whose
# response is missing are left out; with !MVINCLUDE a missing covariate
# value counts as zero.
#
# The summary, over the same records, per data field: missing count, zero
# count, minimum and maximum of the non-zero values, mean and (n - 1)
# standard deviation of the non-missing values.  A factor's values are its
# level codes, numbered in the order the labels are first met in the file.
# Its size is the number of levels; covariates, the response and mu are
# of size 1.

out <- "tests/data/design_e2e"
dir.create(out, showWarnings = FALSE)

# The derived data set: every 7th response and every 11th Days value
# missing (row numbers counted from the first data line).
s <- read.csv("tests/data/sleepstudy.csv")
i <- seq_len(nrow(s))
s$Reaction[i %% 7 == 0] <- NA
s$Days[i %% 11 == 0] <- NA
write.csv(s, "tests/data/sleepstudy_na.csv", row.names = FALSE, quote = FALSE, na = "NA")

first_met <- function(x) match(x, unique(x))

# job: name; file; response; covariates; factors (label columns); the
# order the fields are defined in the job.
jobs <- list(
  list(name = "orthodont", file = "orthodont.csv", response = "distance",
       covariates = "age", factors = c("Sex", "Subject")),
  list(name = "sleepstudy", file = "sleepstudy.csv", response = "Reaction",
       covariates = "Days", factors = "Subject"),
  list(name = "penicillin", file = "penicillin.csv", response = "diameter",
       covariates = character(0), factors = c("plate", "sample")),
  list(name = "sleepstudy_na", file = "sleepstudy_na.csv", response = "Reaction",
       covariates = "Days", factors = "Subject"))

g17 <- function(v) sprintf("%.17g", v)

for (job in jobs) {
  d <- read.csv(file.path("tests/data", job$file), na.strings = "NA",
                stringsAsFactors = FALSE, colClasses = "character")
  # Level codes over the whole file, then the analysis records.
  codes <- lapply(job$factors, function(f) first_met(d[[f]]))
  names(codes) <- job$factors
  num <- function(f) suppressWarnings(as.numeric(d[[f]]))
  keep <- !is.na(num(job$response))

  # Design.
  cols <- list(mu = rep(1, sum(keep)))
  for (v in job$covariates) {
    x <- num(v)[keep]
    x[is.na(x)] <- 0
    cols[[v]] <- x
  }
  for (f in job$factors) {
    fac <- factor(d[[f]][keep], levels = unique(d[[f]][keep]))
    m <- model.matrix(~ 0 + fac)
    colnames(m) <- paste0(f, "_", levels(fac))
    for (k in seq_len(ncol(m))) cols[[colnames(m)[k]]] <- unname(m[, k])
  }
  design <- as.data.frame(cols, check.names = FALSE)
  write.csv(design, file.path(out, paste0(job$name, "_design.csv")), row.names = FALSE, quote = FALSE)

  # Summary.
  rows <- list()
  stat_row <- function(name, kind, size, x) {
    nz <- x[!is.na(x) & x != 0]
    data.frame(name = name, kind = kind, size = size,
               missing = sum(is.na(x)), zero = sum(!is.na(x) & x == 0),
               min = g17(if (length(nz)) min(nz) else 0),
               mean = g17(mean(x, na.rm = TRUE)),
               max = g17(if (length(nz)) max(nz) else 0),
               sd = g17(sd(x, na.rm = TRUE)))
  }
  rows[[length(rows) + 1]] <- stat_row(job$response, "variate", 1, num(job$response)[keep])
  for (v in job$covariates) rows[[length(rows) + 1]] <- stat_row(v, "covariate", 1, num(v)[keep])
  for (f in job$factors) {
    x <- codes[[f]][keep]
    rows[[length(rows) + 1]] <- stat_row(f, "factor", length(unique(x)), x)
  }
  rows[[length(rows) + 1]] <- data.frame(name = "mu", kind = "constant", size = 1, missing = 0, zero = 0,
                                         min = "0", mean = "0", max = "0", sd = "0")
  write.csv(do.call(rbind, rows), file.path(out, paste0(job$name, "_summary.csv")),
            row.names = FALSE, quote = FALSE)
}
