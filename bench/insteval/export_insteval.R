# Writes lme4's InstEval ratings as a CSV for the InstEval fit benchmark:
# every factor as its integer code (1..levels), the rating y last.
#   Rscript bench/insteval/export_insteval.R OUTPUT.csv
args <- commandArgs(trailingOnly = TRUE)
d <- lme4::InstEval
out <- data.frame(s = as.integer(d$s), d = as.integer(d$d), studage = as.integer(d$studage),
                  lectage = as.integer(d$lectage), service = as.integer(d$service),
                  dept = as.integer(d$dept), y = d$y)
write.csv(out, args[1], row.names = FALSE, quote = FALSE)
