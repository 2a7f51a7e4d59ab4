# The second reading of the Systat fixtures: R's read.systat (foreign),
# written as <name>.ref.csv.  Run: Rscript make_reference.R
library(foreign)
for (f in c("single.syd", "double.syd", "wide.syd")) {
  r <- read.systat(f)
  write.csv(r, sub("\\.syd$", ".ref.csv", f), row.names = FALSE, na = "NA")
}
