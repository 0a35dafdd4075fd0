// Locales and message catalogs.
