# Reference numbers for the singleton repairs, made offline with R's survey
# package: Rscript reference.R > reference.csv
suppressMessages(library(survey))
d <- data.frame(
  stratum = c(1, 1, 1, 1, 2, 2, 2, 2, 2, 3, 3, 3, 4, 4),
  psu     = c(1, 1, 2, 2, 3, 4, 4, 5, 5, 6, 6, 6, 7, 7),
  w       = c(2, 3, 2, 4, 1, 5, 2, 3, 2, 4, 1, 2, 3, 6),
  y       = c(4.5, 3.1, 6.2, 5.0, 7.7, 2.4, 3.9, 8.8, 1.6, 5.5, 9.1, 4.2, 6.6, 2.9)
)
rowidx <- seq_len(nrow(d)) - 1
single <- d$stratum %in% c(3, 4)
d$psu_cert <- ifelse(single, paste(d$psu, rowidx, sep = "_"), as.character(d$psu))

out <- data.frame(case = character(), stat = character(), est = numeric(), se = numeric())
add <- function(case, stat, x) {
  out <<- rbind(out, data.frame(case = case, stat = stat, est = unname(coef(x))[1], se = unname(SE(x))[1]))
}

cert <- svydesign(ids = ~psu_cert, strata = ~stratum, weights = ~w, data = d, nest = TRUE)
add("certainty", "mean", svymean(~y, cert))
add("certainty", "total", svytotal(~y, cert))

options(survey.lonely.psu = "remove")
rem <- svydesign(ids = ~psu, strata = ~stratum, weights = ~w, data = d, nest = TRUE)
add("skip", "mean", svymean(~y, rem))
add("skip", "total", svytotal(~y, rem))

write.csv(out, stdout(), row.names = FALSE)
