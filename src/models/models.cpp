// Vault database and configuration files.
