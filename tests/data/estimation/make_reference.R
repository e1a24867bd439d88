# Reference numbers for the estimation tests, computed with R's survey package
# from the example household survey (examples/data/example_survey.csv).
#
# Run from the repository root:
#   Rscript tests/data/estimation/make_reference.R
# It writes tests/data/estimation/example_survey_reference.csv: one row per
# estimate, with the variance method, parameter, variables, domain, category,
# point estimate and standard error.
#
# Replicate designs use the 50 bootstrap columns bs1..bs50 as complete
# replicate weights, with the coefficients the library uses: bootstrap 1/R,
# jackknife (R - 1)/R, BRR with Fay's coefficient rho 1/(R (1 - rho)^2);
# deviations are taken from the mean of the replicate estimates (mse = FALSE).
suppressPackageStartupMessages(library(survey))

d <- read.csv("examples/data/example_survey.csv", stringsAsFactors = FALSE)
d$education <- factor(d$education)
R <- 50
repw <- as.matrix(d[, paste0("bs", 1:R)])

taylor <- svydesign(ids = ~psu, strata = ~stratum, weights = ~weight, data = d, nest = TRUE)
replicate <- function(scale) {
  svrepdesign(data = d, repweights = repw, weights = ~weight, type = "other", scale = scale,
              rscales = rep(1, R), mse = FALSE, combined.weights = TRUE)
}
designs <- list(
  Taylor = taylor,
  Bootstrap = replicate(1 / R),
  Jackknife = replicate((R - 1) / R),
  BRR = replicate(1 / (R * (1 - 0.5)^2))
)

out <- data.frame()
add <- function(method, param, y, x, by, level, category, est, se) {
  out <<- rbind(out, data.frame(method = method, param = param, y = y, x = x, by = by, level = level,
                                category = category, est = est, se = se, stringsAsFactors = FALSE))
}

for (method in names(designs)) {
  des <- designs[[method]]

  m <- svymean(~income, des)
  add(method, "Mean", "income", "", "", "", "", coef(m)[[1]], SE(m)[[1]])
  t <- svytotal(~expenditure, des)
  add(method, "Total", "expenditure", "", "", "", "", coef(t)[[1]], SE(t)[[1]])
  t <- svytotal(~employed, des)
  add(method, "Total", "employed", "", "", "", "", coef(t)[[1]], SE(t)[[1]])
  r <- svyratio(~expenditure, ~income, des)
  add(method, "Ratio", "expenditure", "income", "", "", "", coef(r)[[1]], SE(r)[[1]])

  p <- svymean(~education, des)
  for (k in levels(d$education)) {
    add(method, "Proportion", "education", "", "", "", k, coef(p)[[paste0("education", k)]],
        setNames(as.vector(SE(p)), names(coef(p)))[[paste0("education", k)]])
  }

  b <- svyby(~income, ~region, des, svymean)
  for (i in seq_len(nrow(b))) add(method, "Mean", "income", "", "region", b$region[i], "", b$income[i], as.vector(SE(b))[i])

  b <- svyby(~education, ~region, des, svymean)
  se <- as.matrix(SE(b))  # one column per category, in level order
  for (i in seq_len(nrow(b))) {
    for (j in seq_along(levels(d$education))) {
      k <- levels(d$education)[j]
      add(method, "Proportion", "education", "", "region", b$region[i], k, b[[paste0("education", k)]][i], se[i, j])
    }
  }
}

out$est <- sprintf("%.17g", out$est)
out$se <- sprintf("%.17g", out$se)
write.csv(out, "tests/data/estimation/example_survey_reference.csv", row.names = FALSE, quote = TRUE)
