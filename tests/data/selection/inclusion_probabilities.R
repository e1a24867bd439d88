# Reference inclusion probabilities for the selection tests, from R's
# `sampling` package (run offline: Rscript inclusion_probabilities.R).
#
# Each line of inclusion_probabilities.txt: a case name, the sample size n,
# the sizes and the inclusion probabilities, fields separated by "|", numbers
# by blanks:
#   without-replacement π (certainty units at 1, the rest rescaled) from
#     inclusionprobabilities(); these are the π that Brewer's (UPbrewer) and
#     Sampford's (UPsampford) methods realise;
#   systematic π from inclusionprobabilities() on cases without certainty
#     units (UPsystematic), where it equals n * x / sum(x);
#   with-replacement π = 1 - (1 - x / sum(x))^n, the chance of at least one
#     hit in n multinomial draws (UPmultinomial).
suppressPackageStartupMessages(library(sampling))

fmt <- function(v) paste(sprintf("%.17g", v), collapse = " ")
out <- character()
add <- function(kind, name, n, x, pi) {
  out <<- c(out, paste(kind, name, n, fmt(x), fmt(pi), sep = "|"))
}

wor <- list(
  list("no_certainty", 2, c(4, 3, 2, 1)),
  list("one_certainty", 2, c(8, 3, 1, 1)),
  list("certainty_cascade", 3, c(50, 20, 5, 4, 3, 2, 1)),
  list("sizes_1_to_6", 3, 1:6),
  list("with_zero_sizes", 2, c(0, 5, 3, 0, 2)),
  list("equal_sizes", 4, rep(7, 10)),
  list("skewed_twenty", 6, c(120, 60, 33, 20, 15, 11, 9, 8, 7, 6, 5, 5, 4, 4, 3, 3, 2, 2, 1, 1))
)
for (w in wor) add("wor", w[[1]], w[[2]], w[[3]], inclusionprobabilities(w[[3]], w[[2]]))

sys <- list(
  list("no_certainty", 2, c(4, 3, 2, 1)),
  list("sizes_1_to_6", 3, 1:6),
  list("uneven", 3, c(2.5, 7, 1, 3.25, 6, 0, 4, 9))
)
for (s in sys) {
  pik <- inclusionprobabilities(s[[3]], s[[2]])
  stopifnot(max(pik) < 1)
  # UPsystematic draws exactly n units with these probabilities.
  stopifnot(sum(UPsystematic(pik)) == s[[2]])
  add("sys", s[[1]], s[[2]], s[[3]], pik)
}

wr <- list(
  list("two_of_four", 2, c(1, 3, 0, 4)),
  list("more_draws_than_units", 5, c(1, 1)),
  list("uneven", 7, c(2.5, 7, 1, 3.25, 6, 0, 4, 9))
)
for (w in wr) {
  p <- w[[3]] / sum(w[[3]])
  # UPmultinomial draws n times with probabilities p (its input is n * p).
  stopifnot(sum(UPmultinomial(w[[2]] * p)) == w[[2]])
  add("wr", w[[1]], w[[2]], w[[3]], 1 - (1 - p)^w[[2]])
}

writeLines(out, "inclusion_probabilities.txt")
