# Picture import/export: every file of picture/ except the picture helper.
vantrel_part(picture DIR ${PROJECT_SOURCE_DIR}/picture EXCLUDE "/picture_helper"
             DEPS model picture-helper storage)
