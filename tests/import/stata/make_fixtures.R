# Writes the Stata fixtures (and big-endian copies of two) of the import tests and, for each, the values
# that R's read.dta reads back from it (<name>.ref.csv), the reference of
# the tests.  Run: Rscript make_fixtures.R   (r-cran-foreign, r-cran-haven)
library(foreign)
library(haven)
d <- data.frame(
  plot = c(1L, 2L, 3L, 4L, 5L),
  yield = c(12.5, NA, -3.25, 1e10, 0.1),
  variety = factor(c("low", "high", NA, "mid", "low"), levels = c("low", "mid", "high")),
  site = c("North field", "south", NA, "x", "East  "),
  count = c(7L, NA, -2L, 0L, 100L),
  stringsAsFactors = FALSE)
attr(d, "datalabel") <- "Wheat trial"
for (v in c(6, 7, 8)) {
  f <- sprintf("foreign_v%d.dta", v)
  write.dta(d, f, version = v)
}
# haven: a labelled double with a label table and a string column.
h <- data.frame(
  block = labelled(c(1, 2, 2, 3, NA), c(First = 1, Second = 2, Third = 3)),
  weight = c(0.5, 1.5, NA, 2.5, 3.5),
  note = c("a", "bb", "", "dddd", "e"),
  stringsAsFactors = FALSE)
write_dta(h, "haven_v8.dta", version = 8)
# Big-endian copies, made field by field by byteswap.py; R reads them too.
for (v in c(6, 8)) system2("python3", c("byteswap.py", sprintf("foreign_v%d.dta", v), sprintf("foreign_v%d_be.dta", v)))
for (f in c(sprintf("foreign_v%d.dta", c(6, 7, 8)), "haven_v8.dta", "foreign_v6_be.dta", "foreign_v8_be.dta")) {
  r <- read.dta(f)
  for (j in seq_along(r)) if (is.factor(r[[j]])) r[[j]] <- as.character(r[[j]])
  write.csv(r, sub("\\.dta$", ".ref.csv", f), row.names = FALSE, na = "NA")
}
