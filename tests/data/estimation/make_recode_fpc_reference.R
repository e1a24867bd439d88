# Reference numbers for a stratified sample with a finite population
# correction whose stratum labels change after the sample is declared.
#
# recode_fpc_sample.csv holds two strata, a (3 PSUs of 5) and b (4 PSUs of
# 40), with the population size of each row's stratum in N. The tests recode
# the stratum column of a declared sample in place: swapping the labels a and
# b, or renaming them. Either way each stratum keeps its rows and its
# population size, so the sound answer is that of the data declared afresh
# (with the labels swapped or renamed), which is that of the data as they
# are; R gives it here.
# Run from this folder: Rscript make_recode_fpc_reference.R
suppressPackageStartupMessages(library(survey))

d <- data.frame(
  h   = c(rep("a", 6), rep("b", 8)),
  psu = c(1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7),
  N   = c(rep(5, 6), rep(40, 8)),
  w   = c(1.5, 2.0, 1.0, 2.5, 1.5, 1.0, 9.0, 11.0, 10.0, 8.0, 12.0, 9.5, 10.5, 10.0),
  y   = c(4.1, 5.3, 2.2, 6.8, 3.9, 5.0, 7.4, 8.1, 3.3, 6.6, 9.2, 4.8, 5.9, 7.7),
  x   = c(1.2, 2.0, 0.8, 2.9, 1.5, 1.9, 2.4, 3.1, 1.1, 2.2, 3.5, 1.6, 2.0, 2.8),
  cat = c("u", "v", "u", "u", "v", "v", "u", "v", "v", "u", "v", "u", "u", "v")
)
write.csv(d, "recode_fpc_sample.csv", row.names = FALSE, quote = FALSE)

out <- list()
add <- function(what, est, se) {
  out[[length(out) + 1]] <<- data.frame(what = what, est = sprintf("%.17g", est), se = sprintf("%.17g", se))
}
des <- svydesign(ids = ~psu, strata = ~h, fpc = ~N, weights = ~w, data = d, nest = TRUE)
m <- svymean(~y, des); add("mean", coef(m), SE(m))
t <- svytotal(~y, des); add("total", coef(t), SE(t))
p <- svymean(~cat, des); add("prop_u", coef(p)[["catu"]], SE(p)[["catu"]])
g <- svyglm(y ~ x, des)
add("glm_intercept", coef(g)[[1]], SE(g)[[1]])
add("glm_x", coef(g)[[2]], SE(g)[[2]])
write.csv(do.call(rbind, out), "recode_fpc_reference.csv", row.names = FALSE, quote = FALSE)
