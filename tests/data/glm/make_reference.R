# Reference numbers for the survey GLM tests.
#
# Makes a small stratified cluster sample with a fixed seed (PSU codes 1, 2,
# ... restart in every stratum), writes it to sample.csv, and writes the
# coefficients, their design-based covariance, the design degrees of freedom
# and the model Wald F test of R's survey package to reference.csv (full
# precision), with and without a finite-population correction. Run from this
# folder:
#   Rscript make_reference.R
suppressPackageStartupMessages(library(survey))
set.seed(20261216)

rows <- list()
for (h in 1:5) {
  n_psu <- sample(3:5, 1)
  for (p in seq_len(n_psu)) {
    m <- sample(5:12, 1)
    u <- rnorm(1, sd = 0.3)
    x1 <- round(runif(m, 0, 4), 2)
    region <- sample(c("A", "B", "C"), m, replace = TRUE)
    rb <- ifelse(region == "B", 0.4, ifelse(region == "C", -0.3, 0))
    eta <- 0.2 + 0.3 * x1 + rb + u
    y_g <- round(eta * 3 + rnorm(m), 3)
    y_b <- as.integer(runif(m) < plogis(eta - 1))
    y_c <- rpois(m, exp(0.5 * eta))
    y_p <- round(rgamma(m, shape = 4, rate = 4 / exp(0.4 * eta)), 4)
    w <- round(runif(m, 10, 40), 2)
    rows[[length(rows) + 1]] <- data.frame(stratum = h, psu = p, npop = 3 * n_psu + h, w = w, x1 = x1,
                                           region = region, y_g = y_g, y_b = y_b, y_c = y_c, y_p = y_p)
  }
}
smp <- do.call(rbind, rows)
write.csv(smp, "sample.csv", row.names = FALSE, quote = FALSE)

ctl <- glm.control(epsilon = 1e-14, maxit = 200)
models <- list(
  list(name = "gaussian_identity", y = "y_g", f = gaussian()),
  list(name = "binomial_logit", y = "y_b", f = quasibinomial()),
  list(name = "poisson_log", y = "y_c", f = quasipoisson()),
  list(name = "gamma_log", y = "y_p", f = Gamma(link = "log")),
  list(name = "inversegaussian_inverse_squared", y = "y_p", f = inverse.gaussian()),
  list(name = "poisson_identity", y = "y_c", f = quasipoisson(link = "identity")),
  list(name = "gaussian_log", y = "y_p", f = gaussian(link = "log"))
)
out <- list()
add <- function(model, fpc, kind, i, j, value) {
  out[[length(out) + 1]] <<- data.frame(model = model, fpc = fpc, kind = kind, i = i, j = j,
                                        value = sprintf("%.17g", value))
}
for (fpc in c(0, 1)) {
  des <- if (fpc == 1) {
    svydesign(ids = ~psu, strata = ~stratum, weights = ~w, fpc = ~npop, data = smp, nest = TRUE)
  } else {
    svydesign(ids = ~psu, strata = ~stratum, weights = ~w, data = smp, nest = TRUE)
  }
  for (md in models) {
    fml <- as.formula(paste(md$y, "~ x1 + region"))
    start <- NULL
    if (md$name == "poisson_identity") start <- c(1, 0.1, 0, 0)
    if (md$name == "inversegaussian_inverse_squared") start <- c(1, 0, 0, 0)
    m <- svyglm(fml, design = des, family = md$f, control = ctl, start = start)
    b <- coef(m)
    V <- vcov(m)
    for (i in seq_along(b)) add(md$name, fpc, "coef", i - 1, 0, b[i])
    for (i in seq_along(b)) for (j in seq_along(b)) add(md$name, fpc, "vcov", i - 1, j - 1, V[i, j])
    add(md$name, fpc, "degf", 0, 0, degf(des))
    tt <- regTermTest(m, ~ x1 + region, method = "Wald", df = degf(des))
    add(md$name, fpc, "wald_F", 0, 0, tt$Ftest)
    add(md$name, fpc, "wald_df", 0, 0, tt$df)
    add(md$name, fpc, "wald_p", 0, 0, tt$p)
    add(md$name, fpc, "dispersion", 0, 0, summary(m)$dispersion)
  }
}
write.csv(do.call(rbind, out), "reference.csv", row.names = FALSE, quote = FALSE)
