# needs: pdf office opendocument html email archives
docindex --version
