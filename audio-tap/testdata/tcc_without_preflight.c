/* A framework that loads but has no pre-flight function. */
int TCCAccessCheckAuditToken(void) { return 0; }
