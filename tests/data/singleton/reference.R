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
add_num <- function(case, stat, est, se) {
  out <<- rbind(out, data.frame(case = case, stat = stat, est = est, se = se))
}
add <- function(case, stat, x, k = 1) add_num(case, stat, unname(coef(x))[k], unname(SE(x))[k])

cert <- svydesign(ids = ~psu_cert, strata = ~stratum, weights = ~w, data = d, nest = TRUE)
add("certainty", "mean", svymean(~y, cert))
add("certainty", "total", svytotal(~y, cert))

# "skip" is R's lonely.psu = "remove": the singleton strata add nothing to
# the variance, their rows still count in every estimate, and the degrees of
# freedom stay those of the design. A design without fpc is one drawn with
# replacement, so these are also the numbers of a with-replacement design.
options(survey.lonely.psu = "remove")
d$x <- c(1.2, 0.7, 2.1, 1.6, 2.8, 0.9, 1.4, 3.0, 0.5, 1.9, 2.6, 1.1, 2.2, 0.8)
d$g <- ifelse(d$y > 5, "hi", "lo")
rem <- svydesign(ids = ~psu, strata = ~stratum, weights = ~w, data = d, nest = TRUE)
add("skip", "mean", svymean(~y, rem))
add("skip", "total", svytotal(~y, rem))
add("skip", "prop_hi", svymean(~g, rem))
add("skip", "glm_x", svyglm(y ~ x, rem), 2)
add_num("skip", "df", degf(rem), 0)

# The same with population sizes (strata 1 to 4 of 10, 12, 5 and 3 PSUs),
# drawn without replacement.
d$N <- c(10, 12, 5, 3)[d$stratum]
remf <- svydesign(ids = ~psu, strata = ~stratum, weights = ~w, fpc = ~N, data = d, nest = TRUE)
add("skip_fpc", "mean", svymean(~y, remf))
add("skip_fpc", "total", svytotal(~y, remf))

# After the skip, PSU 2 goes: stratum 1 keeps only PSU 1 and is a singleton
# of its own. Then either its rows become certainty units (identifiers
# "<psu>_<row index>", the row index of the full table) or it joins stratum 2;
# strata 3 and 4 stay removed.
keep <- d$psu != 2
f <- d[keep, ]
f$psu_cert <- ifelse(f$stratum == 1, paste(f$psu, rowidx[keep], sep = "_"), as.character(f$psu))
then_cert <- svydesign(ids = ~psu_cert, strata = ~stratum, weights = ~w, data = f, nest = TRUE)
add("skip_then_certainty", "mean", svymean(~y, then_cert))
add("skip_then_certainty", "total", svytotal(~y, then_cert))
comb <- d[keep, ]
comb$stratum[comb$stratum == 1] <- 2
then_comb <- svydesign(ids = ~psu, strata = ~stratum, weights = ~w, data = comb, nest = TRUE)
add("skip_then_combine", "mean", svymean(~y, then_comb))
add("skip_then_combine", "total", svytotal(~y, then_comb))

write.csv(out, stdout(), row.names = FALSE)
